#include "workspace/walk/tree_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <vector>

#include "base/unique_fd.h"
#include "secure_fs/secure_fs.h"

namespace workspace {

bool is_skipped_folder(std::string_view name) {
    static constexpr std::array<std::string_view, 6> kSkipped = {
        "node_modules", "target", "dist", "build", "venv", "__pycache__"};
    if (name.starts_with('.')) return true;
    for (auto skipped : kSkipped)
        if (name == skipped) return true;
    return false;
}

std::string join_path(const std::string& folder, std::string_view name) {
    std::string out = folder;
    if (out.empty() || out.back() != '/') out += '/';
    out += name;
    return out;
}

void walk_files(const std::string& top, const std::function<bool()>& done,
                const std::function<void(const WalkedFile& file)>& on_file) {
    base::UniqueFd top_fd(::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!top_fd) return;
    std::vector<std::string> stack{""};  // folders relative to the top
    while (!stack.empty()) {
        if (done()) return;
        std::string rel = std::move(stack.back());
        stack.pop_back();
        base::UniqueFd fd;
        if (rel.empty()) {
            fd.reset(::fcntl(top_fd.get(), F_DUPFD_CLOEXEC, 0));
        } else if (auto opened =
                       secure_fs::open_beneath(top_fd.get(), rel, O_RDONLY | O_DIRECTORY)) {
            fd = std::move(*opened);
        }
        if (!fd) continue;
        DIR* dir = ::fdopendir(fd.get());
        if (!dir) continue;
        fd.release();
        const std::string folder = rel.empty() ? top : join_path(top, rel);
        while (const dirent* entry = ::readdir(dir)) {
            if (done()) break;
            std::string_view name(entry->d_name);
            if (name == "." || name == "..") continue;
            unsigned char type = entry->d_type;
            if (type == DT_UNKNOWN) {
                struct stat st;
                if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
                type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
            }
            if (type == DT_DIR) {
                if (!is_skipped_folder(name))
                    stack.push_back(rel.empty() ? std::string(name)
                                                : rel + "/" + std::string(name));
            } else if (type == DT_REG) {
                on_file({::dirfd(dir), entry->d_name, join_path(folder, name)});
            }
        }
        ::closedir(dir);
    }
}

std::optional<std::string> context_folder(const std::string& root) {
    std::string path = join_path(root, ".kivo-context");
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
    return path;
}

}  // namespace workspace
