// The two places for material beside a project's own files: the hidden context folder in the
// project root, kept out of git by a line in the repository's exclude file, and the private
// notes folder in the application's data folder, one per project.
#pragma once

#include <string>

#include "base/result.h"

namespace workspace {

// Creates the context folder "<root>/.kivo-context" when missing and makes sure git ignores
// it; answers the root as passed joined with the folder's name. When the exclude line cannot
// be written the folder is not created. "not-a-dir", "unsafe-context-storage",
// "invalid-git-path", "unsafe-git-exclude", or the OS text (also when git cannot start).
base::Result<std::string> prepare_context_storage_blocking(const std::string& root);

// Appends "/<prefix>.kivo-context/" to the exclude file of the repository holding the canonical
// `root` (the prefix being the root's place inside the work tree), unless the line is there.
// Nothing happens outside a git work tree. The file is reached and replaced without following a
// link in any component of the path git names: "unsafe-git-exclude" when one is met, or when the
// file is no regular file.
base::Status ensure_context_git_exclude(const std::string& canonical_root);

// "<name part>-<16 hex digits>": up to 40 letters, digits, '-' and '_' of the root's last
// component ("project" when none are left), and the FNV-1a hash of the root text as passed.
std::string project_key(const std::string& root);

// "<app data>/private-notes/<project key>", created when missing. "unsafe-private-dir" when a
// link or a non-folder stands in its place.
base::Result<std::string> private_notes_dir_in(const std::string& app_data,
                                               const std::string& root);
base::Result<std::string> private_notes_dir_blocking(const std::string& root);

}  // namespace workspace
