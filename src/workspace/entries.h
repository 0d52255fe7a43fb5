// Creating and renaming entries inside a root, and the checked-out branch of a project. Neither
// change replaces anything ("exists") nor follows a symbolic link.
#pragma once

#include <optional>
#include <string>

#include "base/result.h"

namespace workspace {

enum class EntryKind { file, folder };

// A new empty file (0600 less the mask) or folder (0777 less the mask). The parent must exist.
base::Status create_entry(const std::string& path, const std::string& root, EntryKind kind);

// Renames `from` (a link is renamed itself) to `to`, both confined to the root; an entry at
// `to`, even one that appears meanwhile, fails with "exists".
base::Status rename_entry(const std::string& from, const std::string& to, const std::string& root);

// The branch named by ".git/HEAD" directly in the root, or the first 7 characters of a HEAD
// that names no local branch (a detached commit). None whenever it cannot be read.
std::optional<std::string> git_branch(const std::string& root);

}  // namespace workspace
