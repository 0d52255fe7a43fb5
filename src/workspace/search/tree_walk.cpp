/*
 * Walks a folder tree depth first with a stack of paths, handing regular files to a callback and
 * passing over links found on the way, skipped folders and folders that cannot be opened. `done`
 * is asked before each folder and entry, so the walk can end early. `context_folder` looks up
 * separately a hidden folder the walk's skip rule leaves out.
 */
#include "workspace/search/tree_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <unistd.h>

#include <array>
#include <vector>

namespace workspace {

bool is_skipped_folder(std::string_view name) {
    static constexpr std::array<std::string_view, 6> kSkipped = {
        "node_modules", "target", "dist", "build", "venv", "__pycache__"};
    if (name.starts_with('.')) return true;
    for (auto skipped : kSkipped)
        if (name == skipped) return true;
    return false;
}

// A folder that ends in a slash gets no second one: "/" and "src" give "/src".
std::string join_path(const std::string& folder, std::string_view name) {
    std::string out = folder;
    if (out.empty() || out.back() != '/') out += '/';
    out += name;
    return out;
}

void walk_files(const std::string& top, const std::function<bool()>& done,
                const std::function<void(const std::string& path)>& on_file) {
    // With a and b listed in that order, b and all below it are walked before a.
    std::vector<std::string> stack{top};
    while (!stack.empty()) {
        if (done()) return;
        std::string folder = std::move(stack.back());
        stack.pop_back();
        // Folders below the top were found as folders; one swapped for a link since is not entered.
        int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (folder == top ? 0 : O_NOFOLLOW);
        int fd = ::open(folder.c_str(), flags);
        if (fd < 0) continue;
        // On success `dir` owns the descriptor and `closedir` closes it; on failure it must be
        // closed by hand.
        DIR* dir = ::fdopendir(fd);
        if (!dir) {
            ::close(fd);
            continue;
        }
        while (const dirent* entry = ::readdir(dir)) {
            // Leaves only the inner loop, so that `closedir` still runs.
            if (done()) break;
            std::string_view name(entry->d_name);
            if (name == "." || name == "..") continue;
            unsigned char type = entry->d_type;
            // Some file systems do not report the type; a link stays DT_UNKNOWN and is passed
            // over.
            if (type == DT_UNKNOWN) {
                struct stat st;
                if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
                type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
            }
            if (type == DT_DIR) {
                if (!is_skipped_folder(name)) stack.push_back(join_path(folder, name));
            } else if (type == DT_REG) {
                on_file(join_path(folder, name));
            }
        }
        ::closedir(dir);
    }
}

std::optional<std::string> context_folder(const std::string& root) {
    std::string path = join_path(root, ".kivo-context");
    struct stat st;
    // `lstat` does not follow a final link, so a link of this name gives nullopt.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
    return path;
}

}  // namespace workspace
