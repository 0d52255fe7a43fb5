// Disk access below a user-chosen root and to the application's private files. Paths are
// canonicalised and confined to the root; opens, renames and folder creation never follow a
// symbolic link in any component (checked by the kernel at the moment of use, so a link swapped
// in after a check makes the operation fail instead of escaping); rewrites are atomic; reads are
// bounded. Errors are a fixed code or the OS text "<description> (os error N)". A path holding a
// NUL character is refused with "invalid-path". Stateless and safe on any thread.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "base/unique_fd.h"
#include "secure_fs/io_result.h"

namespace secure_fs {

// The folder a path must stay in; none means no confinement.
using Root = std::optional<std::string>;

// The display text of a system error: its own text, or the OS text of an error number.
std::string io_error(const IoError& error);
std::string io_error(int err);

// ---- Paths and confinement -------------------------------------------------------------------

// A path taken apart into its parent folder and its last component, trailing slashes ignored.
// A bare name has the parent ".". "path-without-parent" for "" and "/", "path-without-name" when
// the last component is "." or "..".
struct PathParts {
    std::string parent;
    std::string leaf;
};
base::Result<PathParts> split_path(const std::string& path);

// Succeeds when the canonical `path` lies under the canonical root (whole components; a path is
// under itself). "not-a-dir" when the root is no folder, "outside-workspace" otherwise.
base::Status ensure_under_root(const std::string& path, const Root& root);

// The text test behind it: whether the canonical `path` lies under the canonical `root` (whole
// components; a path is under itself). Nothing is looked up.
bool is_under(std::string_view path, std::string_view root);

// The canonical form of an existing path, confined to the root. A symbolic link that resolves
// nowhere, or into a loop of links, answers "dangling-symlink"; one that resolves outside the
// root "outside-workspace"; a stand-in name (below) "name-not-utf8".
base::Result<std::string> canonical_existing(const std::string& path, const Root& root);

// The canonical, confined parent joined with the leaf exactly as given (the leaf need not exist
// and is not resolved: it may itself be a link). A stand-in name anywhere: "name-not-utf8".
base::Result<std::string> resolve_leaf_in_root(const std::string& path, const Root& root);

// ---- Names that are not UTF-8 ------------------------------------------------------------------
// The page knows paths only as text: a name on disk that is not UTF-8 reaches it with U+FFFD in
// place of each ill-formed part, and that shown name leads nowhere (or, written to, to a second
// file). Operations given such a path answer this code instead.
inline constexpr const char* kNameNotUtf8 = "name-not-utf8";

// Whether some component of `path` is not on disk by itself but is the shown form of a name in
// its folder that is not UTF-8. Only a path holding U+FFFD costs more than a text search.
bool is_lossy_stand_in(const std::string& path);

// ---- Operations that follow no symbolic link -------------------------------------------------
// Each refuses a link in any component of its paths with ELOOP; the leaf itself is never
// followed (a rename moves a link, not what it points to).

enum class Replace { allow, refuse };

// Renames through descriptors of both parent folders. With Replace::refuse an existing target
// fails with EEXIST instead of being replaced.
IoStatus rename_no_symlinks(const std::string& from, const std::string& to,
                            Replace replace = Replace::allow);

// mkdir with 0777 less the file-creation mask.
IoStatus create_dir_no_symlinks(const std::string& path);

// A new link at `link` holding `target` as given (neither resolved nor checked).
IoStatus create_symlink_no_symlinks(const std::string& target, const std::string& link);

// Sets a folder's mode on its open descriptor: 0700 for the private variant.
base::Status set_private_dir_permissions(const std::string& dir);
IoStatus set_dir_permissions_no_symlinks(const std::string& dir, mode_t mode);

// A readable descriptor of a regular file. The open never blocks (a FIFO without writer, a
// device); anything but a regular file answers "not-regular". The descriptor is left blocking.
base::Result<base::UniqueFd> open_regular_nonblocking(const std::string& path);

// ---- Descriptor building blocks for other units ----------------------------------------------

// open(2) of `path` (absolute, or relative to the working folder) with no link in any
// component. O_CLOEXEC is always added; `mode` applies with O_CREAT.
IoResult<base::UniqueFd> open_no_symlinks(const std::string& path, int flags, mode_t mode = 0);

// open(2) of `relative` below the open folder `dir`: no link in any component, and neither an
// absolute path nor ".." may leave `dir` (EXDEV).
IoResult<base::UniqueFd> open_beneath(int dir, const std::string& relative, int flags,
                                      mode_t mode = 0);

// The parent folder of `path` opened read-only (usable for *at calls, fsync and fdopendir),
// with the leaf to use relative to it.
struct ParentDir {
    base::UniqueFd fd;
    std::string leaf;
};
IoResult<ParentDir> open_parent_no_symlinks(const std::string& path);

// ---- Atomic writes -----------------------------------------------------------------------------
// A temporary file is created exclusively in the target's folder with the final mode or a
// stricter one, filled, flushed to disk and renamed over the target; then the folder is flushed.
// A reader or a crash sees the old file or the new one, never a mixture. After a failure the
// target is untouched and the temporary file removed, except when the final folder flush fails:
// the new contents are then in place although the call fails. Codes: "path-without-parent",
// "path-without-name" (also for a leaf that is not UTF-8), "temp-name-exhausted".

// `permissions`, when given, is the new file's final mode; `mode` is the creation mode to
// which the file-creation mask applies.
base::Status atomic_replace(const std::string& path, std::string_view data,
                            std::optional<mode_t> permissions, mode_t mode);

// A file below a project root: a new file gets 0666 less the mask; an existing regular file
// keeps its owner, group, mode and every other name (hard link) it has. A file this user may not
// write is not replaced: "read-only". Where a rename would change any of those (another owner,
// more than one name, a group this user cannot give), the file is saved in place: its old text
// is first copied beside it (".<name>.<pid>-<n>.kivo-bak") and flushed, the new text written
// into it and flushed, then the copy removed; a failure once the file is touched puts the old
// text back, and only if that fails too does the copy stay, answered as
// "incomplete-save:<the copy's path>". A link is followed, but must resolve under the root.
// "not-regular" for a folder or other non-file; "name-not-utf8" for a stand-in name.
base::Status atomic_write_user(const std::string& path, const Root& root, std::string_view data);

// An application-private file, always left with mode 0600. The parent is canonicalised; no root.
base::Status atomic_write_private(const std::string& path, std::string_view data);

// ---- Limited reads -----------------------------------------------------------------------------
// A file larger than `limit` (inclusive bound) is refused by its size without reading it; a file
// that grows while read is read up to `limit` + 1 bytes and refused.

// "too-large:<bytes>" over the limit; the confinement codes and "not-regular" as above.
base::Result<std::string> read_regular_limited(const std::string& path, const Root& root,
                                               uint64_t limit);

// A private file: missing gives empty bytes, a symbolic link "unsafe-state-file", over the
// limit "session-too-large".
base::Result<std::string> read_private_limited(const std::string& path, uint64_t limit);

}  // namespace secure_fs
