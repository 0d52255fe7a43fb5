// The project snapshot: a SipHash-1-3 fingerprint (all-zero key) of everything a ship plan is
// computed from, compared only for equality. It reads small fixed files and stamps git's index
// by size and modification time; it writes nothing and caches nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/result.h"
#include "release/git.h"
#include "release/siphash.h"

namespace release {

// Sixteen lower-case hexadecimal digits. Errors: "unreadable-git-head",
// "unsafe-release-source: <path>", or the OS text of a failed look or read.
base::Result<std::string> project_snapshot(const GitContext& context);

// The first folder of the repository that a release writes to and this user cannot write (the
// common git directory, its "kivo" and run-records folders, a linked checkout's own git
// directory); none when every one can be written or is not made yet.
std::optional<std::string> unwritable_git_folder(const GitContext& context);

// "unsupported-" and sixteen digits, for a folder that is not in a git repository.
// "invalid-project-root" when it is not a directory.
base::Result<std::string> unsupported_project_snapshot(const std::string& folder);

// The path, then 0x00 when absent, else the length and the whole content of a regular file of
// at most `limit` bytes ("unsafe-release-source: <path>" for anything else).
base::Status hash_optional_file(const std::string& path, uint64_t limit, SipHasher13& state);

// The path, then 0x00 when absent, else the kind, size and modification time (no content).
base::Status hash_entry_stamp(const std::string& path, SipHasher13& state);

}  // namespace release
