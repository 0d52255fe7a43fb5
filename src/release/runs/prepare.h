// A run request checked against a freshly computed ship plan, and everything the run's thread
// needs gathered into one value it then owns alone. Preparation changes nothing on disk.
#pragma once

#include <string>
#include <vector>

#include "base/result.h"
#include "release/contract_command.h"
#include "release/git.h"
#include "release/records.h"

namespace release {

struct PreparedReleaseCheck {
    GitContext context;
    std::string root;  // context.root as text, invalid UTF-8 replaced
    std::string snapshot;
    std::string version;
    std::string head;         // the plan's head commit; the staging worktree starts there
    std::string current_tag;  // the tag of the current version
    std::vector<ReleaseItem> items;
    std::vector<ReleaseNote> notes;
    std::vector<std::string> staging_links;
    ExecutableCommand command;
    // The contract's tag prefix and required branch: the ship tags and promotes by them, as
    // the plan reads them.
    std::string tag_prefix;
    std::string required_branch;
};

struct PreparedReleaseExecution {
    PreparedReleaseCheck check;
    ExecutableCommand install;
};

// The contract's `version.tagPrefix` and `git.requiredBranch`; "invalid-release-contract" when
// either is missing or the prefix could not start a tag name.
struct ShipNames {
    std::string tag_prefix;
    std::string required_branch;
};
base::Result<ShipNames> ship_names(const Json& contract);

// `key` is "verify" for a check (falling back to "dryRun") or "release" for a ship. Errors:
// "release-plan-changed", "release-not-ready", "release-version-changed",
// "invalid-release-contract", "missing-<key>-command", "missing-release-contract", and those of
// the plan, the git context, the contract file, the command and the staging links unchanged.
base::Result<PreparedReleaseCheck> prepare_release_command(const std::string& root,
                                                           const std::string& snapshot,
                                                           const std::string& version,
                                                           const std::string& key);

base::Result<PreparedReleaseExecution> prepare_release_execution(const std::string& root,
                                                                 const std::string& snapshot,
                                                                 const std::string& version);

}  // namespace release
