#include "workspace/walk/tree_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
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

namespace {

// The folders the walk keeps open at once, the top's line of descent: each subfolder is opened
// from its parent's descriptor by its one name, with no link followed. A folder deeper than
// this is opened beneath the deepest one kept, by its path from there, so a deep tree costs no
// more descriptors.
constexpr size_t kHeldFolders = 32;

// A folder path this long (below the top) is one the kernel would refuse to resolve; such a
// folder is passed over, however it is opened.
constexpr size_t kMaxRelativePath = PATH_MAX - 1;

// A folder being walked: its subfolders in the order the system listed them, visited from the
// last, so that folders come off in the order a stack of paths would give.
struct Folder {
    base::UniqueFd fd;  // closed once read when the folder is deeper than kHeldFolders
    std::string path;
    std::vector<std::string> subfolders;
};

bool is_dot_or_dot_dot(const char* name) {
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

class Walk {
  public:
    Walk(const std::string& top, const std::function<bool()>& done,
         const std::function<void(const WalkedFile& file)>& on_file)
        : m_below_top(top.ends_with('/') ? top.size() : top.size() + 1), m_done(done), m_on_file(on_file), m_entries(kEntriesBuffer) {}

    // Reads the folder, calling back for its files and noting its subfolders.
    // False once `done` answered true.
    bool read(Folder& folder) {
        m_file_path.assign(folder.path);
        if (m_file_path.empty() || m_file_path.back() != '/') m_file_path += '/';
        const size_t prefix = m_file_path.size();
        while (true) {
            ssize_t got = ::getdents64(folder.fd.get(), m_entries.data(), m_entries.size());
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) return true;  // the end, or an unreadable folder: what was read stays
            for (ssize_t at = 0; at < got;) {
                const auto* entry = reinterpret_cast<const dirent64*>(m_entries.data() + at);
                at += entry->d_reclen;
                if (m_done()) return false;
                const char* name = entry->d_name;
                if (is_dot_or_dot_dot(name)) continue;
                unsigned char type = entry->d_type;
                if (type == DT_UNKNOWN) {
                    struct stat st;
                    if (::fstatat(folder.fd.get(), name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
                    type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
                }
                if (type == DT_DIR) {
                    if (!is_skipped_folder(name)) folder.subfolders.emplace_back(name);
                } else if (type == DT_REG) {
                    m_file_path.resize(prefix);
                    m_file_path += name;
                    m_on_file({folder.fd.get(), name, m_file_path});
                }
            }
        }
    }

    // The length of `path`, a folder below the top, counted from the top.
    size_t below_top(const std::string& path) const { return path.size() - m_below_top; }
    bool done() const { return m_done(); }

  private:
    static constexpr size_t kEntriesBuffer = 32 * 1024;
    size_t m_below_top;  // the length of the top's path with its closing slash
    const std::function<bool()>& m_done;
    const std::function<void(const WalkedFile& file)>& m_on_file;
    std::vector<char> m_entries;
    std::string m_file_path;
};

}  // namespace

void walk_files(const std::string& top, const std::function<bool()>& done,
                const std::function<void(const WalkedFile& file)>& on_file) {
    if (done()) return;
    base::UniqueFd top_fd(::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!top_fd) return;
    Walk walk(top, done, on_file);
    std::vector<Folder> line;  // the top, then each folder below the one before
    line.push_back({std::move(top_fd), top, {}});
    if (!walk.read(line.back())) return;
    while (!line.empty()) {
        Folder& parent = line.back();
        if (parent.subfolders.empty()) {
            line.pop_back();
            continue;
        }
        std::string name = std::move(parent.subfolders.back());
        parent.subfolders.pop_back();
        if (walk.done()) return;
        std::string path = join_path(parent.path, name);
        if (walk.below_top(path) > kMaxRelativePath) continue;
        base::UniqueFd fd;
        if (parent.fd) {
            fd.reset(::openat(parent.fd.get(), name.c_str(),
                              O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        } else {
            const Folder& held = line[kHeldFolders - 1];
            std::string below = path.substr(held.path.size());
            if (below.starts_with('/')) below.erase(0, 1);
            if (auto opened = secure_fs::open_beneath(held.fd.get(), below, O_RDONLY | O_DIRECTORY))
                fd = std::move(*opened);
        }
        if (!fd) continue;
        line.push_back({std::move(fd), std::move(path), {}});
        Folder& folder = line.back();
        if (!walk.read(folder)) return;
        if (line.size() > kHeldFolders) folder.fd.reset();
    }
}

std::optional<std::string> context_folder(const std::string& root) {
    std::string path = join_path(root, ".kivo-context");
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
    return path;
}

}  // namespace workspace
