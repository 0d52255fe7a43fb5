// The body of a release check's thread: the contract's verify command run in a fresh staging
// worktree, its output read into the run's record, nothing promoted.
#pragma once

#include "release/runs/prepare.h"
#include "release/runs/progress.h"
#include "release/runs/settings.h"

namespace release {

// Ends the run exactly once, "succeeded" or "failed". A check that passes removes its worktree;
// a failed command leaves it for inspection (and keeps the run id from being reused).
void execute_release_check(const RunRef& run, const PreparedReleaseCheck& p, const RunSettings& settings);

}  // namespace release
