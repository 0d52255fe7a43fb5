// The ship plan of a project: its release setup, the changesets of the next release in release
// order, what blocks it, the proposed version and the last release. Problems a user can fix are
// blockers inside the plan; only an unresolvable folder or a failed fingerprint is an error.
// Inspection never changes the project: it reads files, runs read-only git commands and the
// merge probe in a private object store, and reads finished run records.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/result.h"
#include "release/git.h"
#include "release/inbox.h"
#include "release/records.h"

namespace release {

// The one entry to planning. Errors: "missing-project-root" and the snapshot errors.
base::Result<ReleaseShipPlan> inspect_project(const std::string& root);

// Takes the closing snapshot; a plan that would be "ready" becomes "stale" when it differs
// from `s0`.
base::Result<ReleaseShipPlan> finish_plan(const GitContext& context, const std::string& s0,
                                          ReleaseShipPlan plan);

// Kahn's order, always taking the byte-wise smallest ready identity; `complete` is false when a
// cycle left candidates unplaced.
struct DependencyOrder {
    std::vector<StoredItem> order;
    bool complete = false;
};
DependencyOrder dependency_order(const std::vector<StoredItem>& candidates,
                                 const std::set<std::string>& released);

// The newest verified shipped release among the run records, or none: a record counts while the
// release tag of its version still names its release commit, whatever root it was written under
// (a moved project folder keeps its old records); records that cannot be read are skipped.
std::optional<ReleaseReceipt> last_release(const GitContext& context, const std::string& prefix);

ReleaseAttention attention(std::string code, std::string message);

// What `release_ship_snapshot` answers: the repository's top folder and its snapshot, or for a
// folder outside any repository its canonical path and unsupported snapshot.
base::Result<ReleaseShipSnapshot> ship_snapshot(const std::string& root);

}  // namespace release
