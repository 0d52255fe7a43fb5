// Path text handling: error texts, splitting, UTF-8, the "under" relation and canonicalisation.
#include <stdlib.h>

#include "base/os_error.h"
#include "secure_fs/internal.h"

namespace secure_fs {

IoError IoError::os(int err) { return IoError{{base::os_error_text(err)}, err}; }

std::string io_error(const IoError& error) { return error.text; }
std::string io_error(int err) { return base::os_error_text(err); }

base::Result<PathParts> split_path(const std::string& path) {
    if (detail::has_nul(path)) return base::error("invalid-path");
    size_t end = path.size();
    while (end > 0 && path[end - 1] == '/') --end;
    if (end == 0) return base::error("path-without-parent");
    size_t slash = path.rfind('/', end - 1);
    size_t leaf_start = slash == std::string::npos ? 0 : slash + 1;
    std::string leaf = path.substr(leaf_start, end - leaf_start);
    // "." names the folder itself, like "..": neither is a name to create or replace.
    if (leaf == "." || leaf == "..") return base::error("path-without-name");
    if (slash == std::string::npos) return PathParts{".", std::move(leaf)};
    size_t parent_end = slash;
    while (parent_end > 0 && path[parent_end - 1] == '/') --parent_end;
    std::string parent = parent_end == 0 ? "/" : path.substr(0, parent_end);
    return PathParts{std::move(parent), std::move(leaf)};
}

namespace detail {

bool has_nul(std::string_view path) { return path.find('\0') != std::string_view::npos; }

bool valid_utf8(std::string_view text) {
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    size_t n = text.size();
    for (size_t i = 0; i < n;) {
        unsigned char c = s[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        size_t len;
        uint32_t cp;
        if ((c & 0xE0) == 0xC0) {
            len = 2;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            len = 3;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            len = 4;
            cp = c & 0x07;
        } else {
            return false;
        }
        if (i + len > n) return false;
        for (size_t k = 1; k < len; ++k) {
            if ((s[i + k] & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (s[i + k] & 0x3F);
        }
        static constexpr uint32_t kMinForLength[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < kMinForLength[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            return false;
        }
        i += len;
    }
    return true;
}

bool is_under(std::string_view path, std::string_view root) {
    if (root == "/") return path.starts_with('/');
    if (!path.starts_with(root)) return false;
    return path.size() == root.size() || path[root.size()] == '/';
}

std::string join(std::string_view parent, std::string_view leaf) {
    std::string out(parent);
    if (out.empty() || out.back() != '/') out += '/';
    out += leaf;
    return out;
}

base::Result<std::string> canonicalize(const std::string& path) {
    if (has_nul(path)) return base::error("invalid-path");
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved) return base::os_error();
    std::string out(resolved);
    ::free(resolved);
    return out;
}

}  // namespace detail
}  // namespace secure_fs
