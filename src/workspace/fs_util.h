// Small path and lookup pieces shared by the workspace commands.
#pragma once

#include <dirent.h>
#include <sys/stat.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/unique_fd.h"
#include "secure_fs/io_result.h"
#include "workspace/walk/tree_walk.h"

namespace workspace {

// lstat(2): the entry itself, never what a link points to; none when nothing is there.
secure_fs::IoResult<std::optional<struct stat>> lookup_no_follow(const std::string& path);

// The text of a failed creation or rename that must not replace: "exists" for an entry that
// is already there, the error's own text otherwise.
std::string no_replace_error(const secure_fs::IoError& error);

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};
using DirStream = std::unique_ptr<DIR, DirCloser>;

// The entries of the open folder `fd`, which the stream takes over (closed on failure too).
secure_fs::IoResult<DirStream> dir_stream(base::UniqueFd fd);

// The next entry other than "." and "..", or null at the end (or on a read error).
const dirent* next_entry(DIR* dir);

}  // namespace workspace
