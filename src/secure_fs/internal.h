// Pieces shared by the unit's sources, and reachable by its tests. Not for other units.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "secure_fs/secure_fs.h"

namespace secure_fs {

// Process-wide counter of temporary names tried; each attempt takes its own value.
extern std::atomic<uint64_t> TEMP_SEQUENCE;

namespace detail {

inline constexpr size_t kNameMax = 255;

enum class Scope { anywhere, beneath };
// The kernel's no-symlink resolution (openat2), or a component-by-component O_NOFOLLOW walk for
// kernels and sandboxes that refuse openat2. `automatic` tries the first, then the second.
enum class Resolver { automatic, kernel, walk };

IoResult<base::UniqueFd> open_resolved(int dirfd, const std::string& path, int flags, mode_t mode,
                                       Scope scope, Resolver resolver = Resolver::automatic);

// The parent of `path` opened with `flags` (O_PATH or O_RDONLY) plus O_DIRECTORY.
IoResult<ParentDir> open_parent(const std::string& path, int flags);

bool has_nul(std::string_view path);
std::string join(std::string_view parent, std::string_view leaf);
// The canonical path, as realpath(3) gives it; fails when the path or any part of it does not
// exist.
base::Result<std::string> canonicalize(const std::string& path);

// ".<leaf>.<pid>-<sequence>.kivo-tmp", the leaf shortened at a character boundary so the name
// fits the 255-byte limit.
std::string temp_name(std::string_view leaf, pid_t pid, uint64_t sequence);

// ".<leaf>.<pid>-<sequence>.kivo-bak", shortened the same way: the copy of a file's old text that
// a save in place keeps beside the file until the new text is on disk. Never a temporary name,
// so nothing that clears temporary files takes it.
std::string backup_name(std::string_view leaf, pid_t pid, uint64_t sequence);

// A save into the existing regular file `file` itself (open for reading and writing, `leaf` in
// the folder `dir`, whose path is `dir_path`), so that its owner, mode and every other name of
// it stay as they are: the old text is copied beside it and flushed, the new text written into
// the file and flushed, then the copy removed. A failure before the file is touched leaves it
// as it was; one after puts the old text back from the copy, and only when that fails too is
// the copy kept, with "incomplete-save:<the copy's path>".
base::Status write_in_place(int dir, const std::string& dir_path, const std::string& leaf,
                            int file, std::string_view data);

// fsync, repeated while interrupted.
IoStatus full_sync(int fd);

// Reads until end of file or `max` bytes, with one buffer sized from `size_hint`.
base::Result<std::string> read_at_most(int fd, uint64_t size_hint, uint64_t max);

}  // namespace detail
}  // namespace secure_fs
