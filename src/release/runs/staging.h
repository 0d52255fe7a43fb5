// The staging worktree of a run: a detached git worktree beside the run's record, at the plan's
// head, with the selected changes stacked onto it one by one and the contract's declared
// ignored folders linked in. Release commands run there, never in the user's checkout.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "release/files.h"
#include "release/runs/prepare.h"

namespace release {

struct RunRef;

// "<common dir>/kivo/release-runs-v1/<run id>.worktree"; the id is not checked here.
std::string staging_workspace(const std::string& common_dir, std::string_view run_id);

// The contract's `staging.links`, sorted and without repeats. Errors: "invalid-release-staging",
// "unsafe-release-staging-link".
base::Result<std::vector<std::string>> parse_staging_links(const std::string& root, const Json& contract);

// Builds the worktree and answers its path. Errors: "release-preview-needs-recovery" (its folder
// is already there; nothing is touched), "invalid-release-staging-link",
// "unsafe-release-staging-link", "empty-release-candidate", "merge-release-candidate",
// "release-candidate-not-integrated", "dirty-release-preview", the chain errors, git's error text
// or the OS text of a failed link. The worktree stays after an error.
base::Result<std::string> prepare_staging_workspace(const PreparedReleaseCheck& p, const RunRef& run);

// Removes the run's own worktree at `path`, but only while git shows no change in it.
void remove_pristine_staging_workspace(const GitContext& context, std::string_view run_id,
                                       const std::string& path, const std::vector<std::string>& links);

// Takes a failed run's own worktree away, changed or not (what its command wrote is in the
// run's log): a failed run leaves behind only the worktree a resume of it needs. Nothing
// happens unless the run's worktree path is a real folder; git's refusal is not an error here.
void discard_staging_workspace(const GitContext& context, std::string_view run_id,
                               const std::vector<std::string>& links);

enum class Force { no, yes };

// "git worktree remove" (forced: even with changes in it), after taking out the staging links,
// which git would count as untracked files; git's refusal is not an error here.
void remove_staging_worktree(const std::string& project_root, const std::string& worktree,
                             const std::vector<std::string>& links, Force force = Force::no);

// git's short status of a staging worktree, leaving out exactly its staging links: untracked
// symbolic links that point at the project's own folder of the same relative path. Empty means
// clean; git's error text when git fails.
base::Result<std::string> staging_status(const std::string& worktree, const std::string& project_root);

}  // namespace release
