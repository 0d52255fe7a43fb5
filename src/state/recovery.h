// Pending agent recovery: a plan that an outside tool leaves as
// "session.agent-recovery.pending.json" naming the agent sessions of stored terminal sessions or
// adding terminal sessions for agent sessions. A load applies it once to the stored session,
// writes the result to "session.json" and renames the plan to
// "session.agent-recovery.applied.json" as the record of what was applied. A refused plan stays
// in place, changes nothing on disk and fails every load until it is removed or corrected.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "state/payload.h"
#include "state/store.h"

namespace state {

inline constexpr size_t kMaxRecoveryBytes = 262'144;
inline constexpr size_t kMaxRecoveryEntries = 64;

struct AgentRecoveryAssignment {
    std::string project_root;
    std::string name;
    std::string agent;
    std::string agent_session_id;
};

struct AgentRecoveryAddition {
    std::string project_root;
    std::string name;
    std::optional<std::string> cwd;
    std::string agent;
    std::string agent_session_id;
};

struct AgentRecoveryPlan {
    uint32_t version = 1;
    std::vector<AgentRecoveryAssignment> assignments;
    std::vector<AgentRecoveryAddition> additions;
};

// The plan's shape only (keys, types, duplicates); "invalid-agent-recovery" otherwise.
base::Result<AgentRecoveryPlan> parse_agent_recovery_plan(std::string_view text);

// Applies a parsed plan to the state in memory; answers whether anything changed, or the code
// ("invalid-agent-recovery", "ambiguous-agent-recovery", "conflicting-agent-recovery",
// "invalid-session") without prefix. On failure the state may be partly changed.
base::Result<bool> apply_agent_recovery_plan(const AgentRecoveryPlan& plan, StoredState& state);

// The load's step: the state unchanged when no plan is pending, else the plan applied, written
// and archived. Errors: the reading errors and "invalid-agent-recovery" bare,
// "session-agent-recovery-failed:<code>" for the plan's content, the write and checkpoint
// errors bare, "session-agent-recovery-audit-failed:<error>" for the archive rename.
base::Result<MigratedState> apply_pending_agent_recovery(const StatePaths& paths, MigratedState loaded);

}  // namespace state
