// Disk access below a user-chosen root and to the application's private files. Paths are
// canonicalised and confined to the root; opens, renames and folder creation never follow a
// symbolic link in any component (checked by the kernel at the moment of use, so a link swapped
// in after a check makes the operation fail instead of escaping); rewrites are atomic; reads are
// bounded. Errors are a fixed code or the OS text "<description> (os error N)". A path holding a
// NUL character is refused with "invalid-path". Stateless and safe on any thread.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// `path`, a canonical path under `canonical_root`, named under `root` instead, the root as the
// caller gave it (a name of the same folder, through links): a project opened through a link
// keeps that name for its files. A path not under the canonical root, or a root that is not
// absolute, comes back as it is.
std::string named_under(const std::string& path, const std::string& canonical_root,
                        const std::string& root);

// The canonical form of an existing path, confined to the root. A symbolic link that resolves
// nowhere, or into a loop of links, answers "dangling-symlink"; one that resolves outside the
// root "outside-workspace"; a stand-in name (below) "name-not-utf8".
base::Result<std::string> canonical_existing(const std::string& path, const Root& root);

// The canonical, confined parent joined with the leaf exactly as given (the leaf need not exist
// and is not resolved: it may itself be a link). A stand-in name anywhere: "name-not-utf8".
base::Result<std::string> resolve_leaf_in_root(const std::string& path, const Root& root);

// The canonical path of what the open descriptor `fd` names now.
base::Result<std::string> path_of(int fd);

// Succeeds when what the open descriptor `fd` names lies under the canonical root now: the
// check made on the very folder or file an operation then acts on, which no link swapped into
// its path afterwards can turn elsewhere. The codes of `ensure_under_root`.
base::Status ensure_open_under_root(int fd, const Root& root);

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

// The parent folder of `path`, resolved and confined as `resolve_leaf_in_root` does, then
// opened read-only without links and checked by its descriptor to be under the root; with the
// leaf, unresolved. An operation on the leaf relative to this descriptor stays in the root
// whatever is done to the path meanwhile.
base::Result<ParentDir> open_parent_in_root(const std::string& path, const Root& root);

// ---- Atomic writes -----------------------------------------------------------------------------
// A temporary file is created exclusively in the target's folder with the final mode or a
// stricter one, filled, flushed to disk and renamed over the target; then the folder is flushed.
// A reader or a crash sees the old file or the new one, never a mixture. After a failure the
// target is untouched and the temporary file removed, except when the final folder flush fails:
// the new contents are then in place although the call fails. Codes: "path-without-parent",
// "path-without-name" (also for a leaf that is not UTF-8), "temp-name-exhausted".

// The folder of a file below a project root takes no new name from this user.
inline constexpr const char* kReadOnlyFolder = "read-only-folder";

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
// "not-regular" for a folder or other non-file; "name-not-utf8" for a stand-in name;
// kReadOnlyFolder when the folder takes no new name, which a save needs (for its temporary file
// or its copy) even where the file itself may be written. Temporary files of earlier writes of
// the file whose writers are gone are removed first.
base::Status atomic_write_user(const std::string& path, const Root& root, std::string_view data);

// An application-private file, always left with mode 0600. The parent is canonicalised; no root.
base::Status atomic_write_private(const std::string& path, std::string_view data);

// ---- What writes cut short leave ---------------------------------------------------------------
// A write killed half-way leaves its sibling file beside its target: a rewrite's temporary file
// (".<name>.<pid>-<n>.kivo-tmp"), which holds nothing the target needs, or a save in place's copy
// of the old text (".<name>.<pid>-<n>.kivo-bak"), which may hold the file's only whole text. A
// copy is given the mode kWholeCopyMode once it holds all of the old text, and only then is the
// file itself touched; a copy with any other mode was cut short, and its file was not changed.

inline constexpr mode_t kWholeCopyMode = 0400;

// A writer that held its file this long has certainly finished or died, whoever runs under
// its number now.
inline constexpr std::chrono::minutes kLeftoverAge{60};

// The program file name of this application.
inline constexpr std::string_view kProgramName = "kivo";

enum class SiblingKind { temp, copy };

// What a sibling's name says: its kind, its target's name (shortened when the whole would not
// fit), the writer's process id and the writer's counter value.
struct SiblingName {
    SiblingKind kind = SiblingKind::temp;
    std::string target;
    pid_t writer = 0;
    uint64_t sequence = 0;
};

// None when `name` is not a sibling's name.
std::optional<SiblingName> parse_sibling_name(std::string_view name);

// Whether the sibling named `name` was made for the file named `leaf`.
bool names_target(const SiblingName& sibling, std::string_view name, std::string_view leaf);

// Whether `pid` runs this application: its program file is named kivo (the short name the
// kernel keeps decides when the program file cannot be looked at, as for another user's
// process). A process that exists but cannot be looked at at all counts as one.
bool is_running_kivo(pid_t pid);

// Whether the writer of a sibling file (whose metadata is `st`) is gone: a process other than
// this one that is not a running Kivo (it ended, or its number is now another program's), or
// any other once kLeftoverAge has passed since the file was last written.
bool writer_gone(pid_t writer, const struct stat& st,
                 std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// Removes from the open folder `dir` the temporary files made for its file `leaf` whose writers
// are gone (regular files only; links are not followed). Answers how many.
size_t remove_dead_temp_files(
    int dir, std::string_view leaf,
    std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// A copy that a save in place left in a folder when its writer died.
struct LeftoverCopy {
    std::string name;    // the copy's name in the folder
    std::string target;  // the name of the file it is the old text of
    bool whole;          // it holds that whole text; else it was cut short and the file is whole
};

// The copies in the open folder `dir` whose writers are gone. Nothing is removed.
std::vector<LeftoverCopy> leftover_copies(
    int dir, std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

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
