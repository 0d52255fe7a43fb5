// Path text handling: error texts, splitting, UTF-8, the "under" relation and canonicalisation.
#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>

#include "base/os_error.h"
#include "base/unique_fd.h"
#include "base/utf8.h"
#include "secure_fs/internal.h"

namespace secure_fs {

IoError IoError::os(int err) { return IoError{{base::os_error_text(err)}, err}; }

std::string io_error(const IoError& error) { return error.text; }
std::string io_error(int err) { return base::os_error_text(err); }

// Works on the text alone and never touches the disk. "/a//b/" has its last slash dropped (end 5),
// the search back from there finds the slash at 3, so the leaf is "b"; the extra slash before it
// goes too, leaving the parent "/a".
base::Result<PathParts> split_path(const std::string& path) {
    if (detail::has_nul(path)) return base::error("invalid-path");
    size_t end = path.size();
    while (end > 0 && path[end - 1] == '/') --end;
    // An empty path and one made only of slashes both end here, as neither has a leaf.
    if (end == 0) return base::error("path-without-parent");
    size_t slash = path.rfind('/', end - 1);
    size_t leaf_start = slash == std::string::npos ? 0 : slash + 1;
    std::string leaf = path.substr(leaf_start, end - leaf_start);
    // "." names the folder itself, like "..": neither is a name to create or replace.
    if (leaf == "." || leaf == "..") return base::error("path-without-name");
    // A bare name gets "." as parent, so the parent can always be opened as a folder.
    if (slash == std::string::npos) return PathParts{".", std::move(leaf)};
    size_t parent_end = slash;
    while (parent_end > 0 && path[parent_end - 1] == '/') --parent_end;
    std::string parent = parent_end == 0 ? "/" : path.substr(0, parent_end);
    return PathParts{std::move(parent), std::move(leaf)};
}

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// Whether the folder `dir` holds a name that is not UTF-8 and is shown as `shown`.
bool folder_shows_as(const std::string& dir, std::string_view shown) {
    DIR* stream = ::opendir(dir.c_str());
    if (!stream) return false;
    bool found = false;
    while (const dirent* entry = ::readdir(stream)) {
        std::string_view name = entry->d_name;
        if (!base::valid_utf8(name) && base::lossy_utf8(name) == shown) {
            found = true;
            break;
        }
    }
    ::closedir(stream);
    return found;
}

}  // namespace

// Checks from left to right only the components that hold U+FFFD. The first one that cannot be
// looked up settles the answer.
bool is_lossy_stand_in(const std::string& path) {
    if (path.find(kReplacement) == std::string::npos) return false;
    // Stays empty for a relative path until a component is passed; "." is used in its place, since
    // join would turn an empty parent into "/".
    std::string walked = path.starts_with('/') ? "/" : "";
    for (size_t at = 0; at < path.size();) {
        size_t slash = path.find('/', at);
        if (slash == std::string::npos) slash = path.size();
        std::string_view part(path.data() + at, slash - at);
        at = slash + 1;
        if (part.empty()) continue;
        std::string here = detail::join(walked.empty() ? "." : walked, part);
        if (part.find(kReplacement) != std::string_view::npos) {
            struct stat st;
            // A name that really holds U+FFFD is an ordinary name.
            if (::lstat(here.c_str(), &st) != 0) {
                // errno is read before the folder is listed, because those calls may change it.
                return errno == ENOENT && folder_shows_as(walked.empty() ? "." : walked, part);
            }
        }
        walked = std::move(here);
    }
    return false;
}

// Swaps the canonical root at the front of `path` for the root as the caller wrote it. With
// canonical root "/data/real" and root "/home/w/", "/data/real/a" becomes "/home/w/a".
std::string named_under(const std::string& path, const std::string& canonical_root,
                        const std::string& root) {
    if (!root.starts_with('/') || !is_under(path, canonical_root)) return path;
    std::string_view shown = root;
    while (shown.size() > 1 && shown.back() == '/') shown.remove_suffix(1);
    // The root "/" is itself the separator, so nothing is cut and the rest still starts with a
    // slash.
    std::string_view rest =
        std::string_view(path).substr(canonical_root == "/" ? 0 : canonical_root.size());
    if (rest.empty()) return std::string(shown);
    if (shown == "/") return std::string(rest);
    return std::string(shown) + std::string(rest);
}

// Compares text only, so both sides must already be canonical. The root counts as under itself;
// "/ab" is not under "/a", because 'b' stands where a slash must.
bool is_under(std::string_view path, std::string_view root) {
    if (root == "/") return path.starts_with('/');
    if (!path.starts_with(root)) return false;
    return path.size() == root.size() || path[root.size()] == '/';
}

namespace detail {

bool has_nul(std::string_view path) { return path.find('\0') != std::string_view::npos; }

std::string join(std::string_view parent, std::string_view leaf) {
    std::string out(parent);
    if (out.empty() || out.back() != '/') out += '/';
    out += leaf;
    return out;
}

base::Result<std::string> canonicalize(const std::string& path) {
    if (has_nul(path)) return base::error("invalid-path");
    // The kernel names an open file by its canonical path: three calls however deep the path,
    // where realpath(3) looks at every component. Any surprise falls back to realpath.
    base::UniqueFd fd(::open(path.c_str(), O_PATH | O_CLOEXEC));
    if (fd) {
        char link[32];
        std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd.get());
        char target[PATH_MAX];
        ssize_t n = ::readlink(link, target, sizeof target);
        // readlink cuts a long target silently and adds no terminator, so a completely filled
        // buffer is treated as possibly cut.
        if (n > 0 && n < static_cast<ssize_t>(sizeof target) && target[0] == '/')
            return std::string(target, static_cast<size_t>(n));
    }
    // Also reached when the open failed, so the error reported is the one realpath sets. It
    // allocates the result, which is freed once copied.
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved) return base::os_error();
    std::string out(resolved);
    ::free(resolved);
    return out;
}

}  // namespace detail
}  // namespace secure_fs
