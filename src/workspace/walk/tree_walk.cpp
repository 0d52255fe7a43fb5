#include "workspace/walk/tree_walk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "base/unique_fd.h"
#include "secure_fs/secure_fs.h"
#include "workspace/walk/read_ahead.h"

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

using detail::Folder;
using detail::kHeldFolders;
using detail::kMaxRelativePath;

// The ordered walk, on the calling thread, with its readers. `done` and `on_file` are called on
// the calling thread only.
class Walk {
  public:
    Walk(const std::string& top, const std::function<bool()>& done,
         const std::function<void(const WalkedFile& file)>& on_file)
        : m_below_top(top.ends_with('/') ? top.size() : top.size() + 1),
          m_done(done),
          m_on_file(on_file),
          m_entries(detail::kEntriesBuffer),
          m_read_ahead(m_below_top) {}

    Walk(const Walk&) = delete;
    Walk& operator=(const Walk&) = delete;

    size_t unreadable() const { return m_unreadable; }

    void run(const std::string& top, base::UniqueFd top_fd) {
        m_top = std::make_unique<Folder>();
        m_top->path = top;
        m_top->fd = std::move(top_fd);
        m_top->state = Folder::State::taken;
        read_open(*m_top);
        if (!give(*m_top)) return;
        m_line.push_back(m_top.get());
        while (!m_line.empty()) {
            Folder& parent = *m_line.back();
            if (parent.unwalked == 0) {
                leave(parent);
                m_line.pop_back();
                continue;
            }
            Folder& folder = *parent.subfolders[--parent.unwalked];
            if (m_done()) return;
            if (folder.path.size() - m_below_top > kMaxRelativePath) continue;
            if (!m_read_ahead.take(folder) && !open_here(folder)) continue;
            if (!give(folder)) return;
            m_line.push_back(&folder);
            if (m_line.size() > kHeldFolders) folder.fd.reset();
        }
    }

  private:
    // Closes a folder walked whole and frees its subfolders, unless a reader the walk overtook
    // is still below it, reading from these descriptors.
    void leave(Folder& folder) {
        if (m_read_ahead.keep_while_read(folder)) return;
        folder.subfolders.clear();
        folder.fd.reset();
    }

    // Opens the folder as the walk reaches it: from its parent by its one name, or beneath the
    // deepest folder kept open; then reads it here. False when the folder cannot be opened.
    bool open_here(Folder& folder) {
        const Folder& parent = *folder.parent;
        base::UniqueFd fd;
        int err = 0;
        if (parent.fd) {
            fd.reset(::openat(parent.fd.get(), folder.name.c_str(), detail::kOpenFolder));
            if (!fd) err = errno;
        } else {
            const Folder& held = *m_line[kHeldFolders - 1];
            std::string below = folder.path.substr(held.path.size());
            if (below.starts_with('/')) below.erase(0, 1);
            auto opened = secure_fs::open_beneath(held.fd.get(), below, O_RDONLY | O_DIRECTORY);
            if (opened)
                fd = std::move(*opened);
            else
                err = opened.error().code;
        }
        if (!fd) {
            if (is_unreadable_error(err)) ++m_unreadable;
            return false;
        }
        folder.fd = std::move(fd);
        read_open(folder);
        return true;
    }

    void read_open(Folder& folder) {
        std::vector<std::string> names;
        detail::read_listing(folder.fd.get(), m_entries, m_read_ahead.stopping(), folder.files,
                             names);
        m_read_ahead.list(folder, detail::subfolders_of(folder, names));
    }

    // Calls back for the folder's files. False once `done` answered true.
    bool give(Folder& folder) {
        m_file_path.assign(folder.path);
        if (m_file_path.empty() || m_file_path.back() != '/') m_file_path += '/';
        const size_t prefix = m_file_path.size();
        for (size_t at = 0; at < folder.files.size();) {
            const char* name = folder.files.data() + at;
            const size_t length = std::strlen(name);
            at += length + 1;
            if (m_done()) return false;
            m_file_path.resize(prefix);
            m_file_path.append(name, length);
            m_on_file({folder.fd.get(), name, m_file_path});
        }
        std::string().swap(folder.files);
        return true;
    }

    const size_t m_below_top;  // the length of the top's path with its closing slash
    const std::function<bool()>& m_done;
    const std::function<void(const WalkedFile& file)>& m_on_file;
    std::vector<char> m_entries;
    std::string m_file_path;
    std::unique_ptr<Folder> m_top;
    std::vector<Folder*> m_line;  // the top, then each folder below the one before
    size_t m_unreadable = 0;
    // Last, so that its readers end before the folders they read are freed.
    detail::ReadAhead m_read_ahead;
};

}  // namespace

bool is_unreadable_error(int err) {
    return err != 0 && err != ENOENT && err != ENOTDIR && err != ELOOP;
}

size_t walk_files(const std::string& top, const std::function<bool()>& done,
                  const std::function<void(const WalkedFile& file)>& on_file) {
    if (done()) return 0;
    auto top_fd = secure_fs::open_no_symlinks(top, O_RDONLY | O_DIRECTORY);
    if (!top_fd) return is_unreadable_error(top_fd.error().code) ? 1 : 0;
    Walk walk(top, done, on_file);
    walk.run(top, std::move(*top_fd));
    return walk.unreadable();
}

std::optional<std::string> context_folder(const std::string& root) {
    std::string path = join_path(root, ".kivo-context");
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
    return path;
}

}  // namespace workspace
