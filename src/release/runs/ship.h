// The body of a ship run's thread: the release command in a fresh staging worktree, the
// candidate verified, the release commit recorded, the project fast-forwarded to it on its
// required branch, the version tagged, installed and the installed version confirmed. A ship
// that failed after its release commit was recorded is finished later from the tag on.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "release/runs/prepare.h"
#include "release/runs/progress.h"
#include "release/runs/settings.h"

namespace release {

void execute_release(const RunRef& run, const PreparedReleaseExecution& p, const RunSettings& settings);

struct ResumeInputs {
    std::string worktree;
    std::string version;
    std::string release_commit;
    ExecutableCommand install;
    std::string tag_prefix;
    std::vector<std::string> staging_links;
};
void resume_release_finalization(const RunRef& run, const ResumeInputs& in, const RunSettings& settings);

// Creates the lightweight tag `tag` at `commit`, or accepts it when it already names that
// commit. Errors: "release-tag-collision", "release-tag-incomplete", git's error text.
base::Status ensure_tag(const std::string& root, const std::string& tag, const std::string& commit);

// Runs the install command in the worktree; true when it ran and exited with 0.
bool run_install_command(const RunRef& run, const ExecutableCommand& install, const std::string& worktree,
                         const RunSettings& settings);

// The installed version: the whole file, trimmed; none unless it is a regular file (no link) of
// at most 1 MiB holding UTF-8 text.
std::optional<std::string> installed_app_version(const std::string& version_file);
// The same, with what was found instead as the error: "does not exist", "is not a regular file
// of at most 1 MiB", "is not UTF-8 text" or "could not be read (<OS text>)".
base::Result<std::string> read_installed_version(const std::string& version_file);

// The run's phase after a failed staging build, by the error code.
std::string staging_failure_message(const std::string& error);

}  // namespace release
