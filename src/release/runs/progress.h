// How a running release reports: a new phase or stage, each output line of its commands (with
// the progress and failure markers found in them) and its outcome. Every change goes to the
// run's entry in the table at once, under the table lock, and then to its record file, written
// from a copy outside the lock. None of these report a failure to the caller: a change for a run
// that is not in the table changes nothing, and a failed record write is caught up by the next.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "release/git.h"
#include "release/runs/registry.h"

namespace release {

// One run as its thread sees it.
struct RunRef {
    ReleaseRunRegistry runs;
    GitContext context;
    std::string run_id;
};

// Whether a change is written to the record file now or by the caller's next `flush_run_record`
// (output lines arrive in pieces; one write covers all the lines of a piece).
enum class Write { now, later };

void update_run_phase(const RunRef& run, std::string_view phase);
void update_run_stage(const RunRef& run, std::string_view stage, std::string_view phase);
void append_run_log(const RunRef& run, std::string_view line, Write write = Write::now);
// Only a line that starts with a known progress marker takes the lock.
void update_run_step_from_output(const RunRef& run, std::string_view line, Write write = Write::now);
void finish_run(const RunRef& run, bool succeeded, std::string_view message);
void finish_shipped_run(const RunRef& run, const std::string& release_commit, uint64_t released_at);

// Records the release commit and writes the record at once; the error of that write is
// answered, because a ship must not go on to promotion with a commit nobody could resume from.
base::Status record_release_commit(const RunRef& run, const std::string& release_commit);

// Writes the run's entry as it stands.
void flush_run_record(const RunRef& run);

// True when a failed run left nothing behind (no ".worktree" entry of any kind, and git no
// longer lists the worktree), so that a new run may take over its id.
bool failed_run_can_retry(const GitContext& context, std::string_view run_id);

// The record changes themselves, without lock or disk.
void append_log_line(ReleaseRunStatus& record, std::string_view line);
std::optional<std::string_view> step_key(std::string_view line);
// The last `count` lines that are not blank, trailing white space removed, joined by line feeds.
std::string last_log_lines(std::string_view log, size_t count);

}  // namespace release
