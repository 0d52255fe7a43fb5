// Reading runs: one run by id (from the table when this process knows it, else from its record
// file), and the newest run of a plan snapshot from the record files, closing as failed every
// run an earlier process left "checking" or "shipping".
#pragma once

#include <optional>
#include <string>

#include "base/result.h"
#include "release/runs/registry.h"

namespace release {

// Errors: "release-run-lock", "invalid-release-run", "missing-release-run", and those of
// `git_context` and `read_run_status`.
base::Result<ReleaseRunStatus> release_run_status(const ReleaseRunRegistry& runs, const std::string& root,
                                                  const std::string& run_id);

// None when no record matches. Every record of the runs folder is read (at most 10,000 entries)
// and the newest by `updatedAt` wins, the first listed on a tie. A record matches by its plan's
// snapshot; a ship that stopped after its release commit went into the project matches also by
// that commit, while the project's HEAD holds it and no later ship of the project has shipped
// (its own promotion moved the snapshot on, and so may a pull). Interrupted records are repaired
// (`repair_interrupted`): those of the snapshot, and ships whatever their snapshot. A run in
// this process's table is taken from there and never repaired. A record that cannot be read, or
// one of another root (the project folder was moved since), is skipped and counted on standard
// error. Errors: those of `git_context`, the listing's OS text, and a repair that cannot be
// written.
base::Result<std::optional<ReleaseRunStatus>> release_latest_run(const ReleaseRunRegistry& runs,
                                                                 const std::string& root,
                                                                 const std::string& snapshot);

// A record still "checking" or "shipping" whose run is not in this process's table: it was
// interrupted, and becomes "failed" with a "needs attention" sentence and a fresh time.
bool live_status(const std::string& status);
void close_interrupted(ReleaseRunStatus& record);

// Closes an interrupted record and writes it back; its staging worktree goes with it unless a
// resume needs it (a ship whose release commit the project's HEAD stands at). The caller holds
// the start guard and has made sure the run is not in the table. Errors: the record writer's.
base::Status repair_interrupted(const GitContext& context, ReleaseRunStatus& record);

// The table's copy of a run; none when it is not there (or the table is unusable).
std::optional<ReleaseRunStatus> table_entry(const ReleaseRunRegistry& runs, const std::string& run_id);

}  // namespace release
