// Starting and resuming runs: the request is checked (against a fresh plan, or for a resume
// against the run's record and the git state), the run id chosen, the first record written and
// the run registered, and then the run goes on in a thread of its own while the command answers
// the first record at once. A start that matches a run which already exists answers that run.
#pragma once

#include <string>

#include "base/result.h"
#include "release/runs/registry.h"

namespace release {

// Errors: "release-run-lock", "release-already-running", "release-preview-needs-recovery",
// and those of preparation, `read_run_status` and `write_run_status`.
base::Result<ReleaseRunStatus> release_start_check(const ReleaseRunRegistry& runs, const std::string& root,
                                                   const std::string& snapshot, const std::string& version);

// As the check, with "release-needs-recovery" when every id of the request is taken.
base::Result<ReleaseRunStatus> release_start_ship(const ReleaseRunRegistry& runs, const std::string& root,
                                                  const std::string& snapshot, const std::string& version);

// Errors: "invalid-release-run", "release-already-running" (the ship is live in this process),
// "missing-release-run", "release-needs-recovery", "release-not-resumable", "release-run-lock",
// and those of git, the contract and the record files.
base::Result<ReleaseRunStatus> release_resume_ship(const ReleaseRunRegistry& runs, const std::string& root,
                                                   const std::string& run_id);

}  // namespace release
