/*
 * Decides from path text alone, without reading the disk, which changes are kept from the page.
 * Paths are taken apart component by component: the noise test looks at those below the root, the
 * release test at the whole path.
 */
#include <array>

#include "base/utf8.h"
#include "watch/watch.h"

namespace watch {
namespace {

constexpr std::array<std::string_view, 17> kNoiseFolders = {
    ".git",        "dist",        "venv",        "Pods",         "build",        ".next",
    ".venv",       "target",      ".turbo",      "vendor",       ".cache",       ".gradle",
    ".svelte-kit", "__pycache__", ".mypy_cache", "node_modules", ".pytest_cache"};

// Calls `visit` with each normal component of a path; stops early when it answers true.
template <class Visit>
bool any_component(std::string_view path, Visit visit) {
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        std::string_view part = path.substr(start, end - start);
        if (!part.empty() && part != "." && visit(part)) return true;
        // After the last component this is size + 1, which ends the loop.
        start = end + 1;
    }
    return false;
}

// The part of `path` below `root`, compared component by component; none when not below.
std::optional<std::string_view> below_root(std::string_view path, std::string_view root) {
    size_t p = 0, r = 0;
    auto next = [](std::string_view s, size_t& at) {
        while (at < s.size() && s[at] == '/') ++at;
        size_t end = s.find('/', at);
        if (end == std::string_view::npos) end = s.size();
        std::string_view part = s.substr(at, end - at);
        at = end;
        return part;
    };
    // `next` skips leading slashes, so without this "/a" and "a" would compare equal.
    if (path.starts_with('/') != root.starts_with('/')) return std::nullopt;
    while (true) {
        std::string_view rp = next(root, r);
        while (rp == ".") rp = next(root, r);
        // The root ran out first: root "/a/b" and path "/a/b/dist/x" leave "/dist/x"; the root
        // itself leaves an empty rest, which is not noise.
        if (rp.empty()) return path.substr(p);
        std::string_view pp = next(path, p);
        while (pp == ".") pp = next(path, p);
        // Also ends a path shorter than the root, whose next part is empty.
        if (pp != rp) return std::nullopt;
    }
}

}  // namespace

bool is_noise_name(std::string_view name) {
    if (!base::valid_utf8(name)) return false;
    for (auto folder : kNoiseFolders)
        if (name == folder) return true;
    return name.ends_with('~') || name.ends_with(".swp") || name.ends_with(".tmp") ||
           name.starts_with(".kivo-tmp") || (name.starts_with('.') && name.ends_with(".kivo-tmp"));
}

bool is_noise(std::string_view path, std::string_view root) {
    // Cutting the root off keeps a project stored under a folder such as "build" from losing all
    // its changes.
    std::string_view tested = below_root(path, root).value_or(path);
    return any_component(tested, is_noise_name);
}

bool is_release_internal(std::string_view path) {
    bool after_git = false;
    return any_component(path, [&](std::string_view part) {
        if (after_git && part == "kivo") return true;
        // Holds for the next component only: ".git/kivo/x" matches, ".git/x/kivo" does not.
        after_git = part == ".git";
        return false;
    });
}

}  // namespace watch
