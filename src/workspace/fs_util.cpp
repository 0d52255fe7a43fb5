/*
 * Wraps the system's lookup and folder reading so that callers get results and owned streams
 * instead of raw `errno` handling.
 */
#include "workspace/fs_util.h"

#include <cerrno>

namespace workspace {

secure_fs::IoResult<std::optional<struct stat>> lookup_no_follow(const std::string& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0) return std::optional<struct stat>(st);
    // Only ENOENT means absent; a failure such as a denied folder stays an error.
    if (errno == ENOENT) return std::optional<struct stat>();
    return secure_fs::IoError::os();
}

secure_fs::IoResult<DirStream> dir_stream(base::UniqueFd fd) {
    DIR* dir = ::fdopendir(fd.get());
    if (!dir) return secure_fs::IoError::os();
    // Released only now that the stream owns the descriptor; keeping it would close it twice.
    fd.release();
    return DirStream(dir);
}

const dirent* next_entry(DIR* dir) {
    while (const dirent* entry = ::readdir(dir)) {
        std::string_view name = entry->d_name;
        if (name != "." && name != "..") return entry;
    }
    return nullptr;
}

std::string no_replace_error(const secure_fs::IoError& error) {
    return error.code == EEXIST ? "exists" : error.text;
}

}  // namespace workspace
