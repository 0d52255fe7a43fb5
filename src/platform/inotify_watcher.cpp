#include "platform/inotify_watcher.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <set>

#include "base/os_error.h"

namespace platform {
namespace {

using Kind = FsChange::Kind;

constexpr uint32_t kMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_MOVED_FROM |
                           IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR |
                           IN_EXCL_UNLINK;
// The two halves of a folder rename normally arrive together; when the first ends a read, the
// second gets this long before the folder counts as moved out of the tree.
constexpr int kMovePairingMs = 20;
// Reads gathered into one hand-over, so a flood of events does not starve the receiver.
constexpr int kReadsPerBatch = 16;

std::string strip_trailing_slashes(std::string root) {
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    return root;
}

bool has_prefix_folder(const std::string& rel, const std::string& folder) {
    if (folder.empty()) return true;
    return rel.size() > folder.size() && rel.compare(0, folder.size(), folder) == 0 &&
           rel[folder.size()] == '/';
}

std::string join_rel(const std::string& dir, std::string_view name) {
    return dir.empty() ? std::string(name) : dir + "/" + std::string(name);
}

bool is_folder_entry(int dir_fd, const dirent& entry) {
    if (entry.d_type == DT_DIR) return true;
    if (entry.d_type != DT_UNKNOWN) return false;
    struct stat st;
    return ::fstatat(dir_fd, entry.d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
}

// Calls `visit(name, is_folder, dir_fd)` for each entry of an open folder.
template <class Visit>
void for_each_entry(const std::string& path, bool follow_link, Visit visit) {
    int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow_link ? 0 : O_NOFOLLOW);
    int fd = ::open(path.c_str(), flags);
    if (fd < 0) return;
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return;
    }
    while (const dirent* entry = ::readdir(dir)) {
        std::string_view name(entry->d_name);
        if (name == "." || name == "..") continue;
        visit(name, is_folder_entry(::dirfd(dir), *entry), ::dirfd(dir));
    }
    ::closedir(dir);
}

}  // namespace

base::Result<std::unique_ptr<InotifyWatcher>> InotifyWatcher::start(WatchOptions options) {
    base::UniqueFd inotify(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (!inotify) return base::os_error();
    base::UniqueFd wake(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    if (!wake) return base::os_error();
    std::unique_ptr<InotifyWatcher> watcher(
        new InotifyWatcher(std::move(options), std::move(inotify), std::move(wake)));
    // The root itself is watched before answering, so its errors reach the caller and nothing
    // made in it from now on is missed.
    int wd = ::inotify_add_watch(watcher->m_inotify.get(), watcher->m_root.c_str(), kMask);
    if (wd < 0 && errno != ENOSPC && errno != ENOMEM) return base::os_error();
    if (wd >= 0) {
        watcher->m_path_of[wd] = "";
        watcher->m_watch_of[""] = wd;
        watcher->m_watched = 1;
    }
    watcher->m_thread = std::thread([w = watcher.get()] { w->run(); });
    return watcher;
}

InotifyWatcher::InotifyWatcher(WatchOptions options, base::UniqueFd inotify, base::UniqueFd wake)
    : m_options(std::move(options)),
      m_root(strip_trailing_slashes(m_options.root)),
      m_inotify(std::move(inotify)),
      m_wake(std::move(wake)),
      m_caught_up(std::chrono::system_clock::now()) {}

InotifyWatcher::~InotifyWatcher() {
    m_stopping = true;
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(m_wake.get(), &one, sizeof one);
    if (m_thread.joinable()) m_thread.join();
}

bool InotifyWatcher::wait_ready(std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_ready_mutex);
    return m_ready_cv.wait_for(lock, timeout, [&] { return m_ready; });
}

std::string InotifyWatcher::full_path(std::string_view rel) const {
    if (rel.empty()) return m_root;
    if (m_root == "/") return "/" + std::string(rel);
    return m_root + "/" + std::string(rel);
}

void InotifyWatcher::run() {
    if (m_watch_of.count("")) watch_tree("", nullptr);
    {
        std::lock_guard lock(m_ready_mutex);
        m_ready = true;
    }
    m_ready_cv.notify_all();
    while (!m_stopping) {
        pollfd fds[2] = {{m_inotify.get(), POLLIN, 0}, {m_wake.get(), POLLIN, 0}};
        int ready = ::poll(fds, 2, m_pending_move ? kMovePairingMs : -1);
        if (ready < 0) {
            if (errno == EINTR) continue;
            std::fprintf(stderr, "[kivo] watching %s stopped: %s\n", m_root.c_str(),
                         base::os_error_text(errno).c_str());
            return;
        }
        if (fds[1].revents) return;
        std::vector<FsChange> changes;
        if (ready == 0) settle_pending_move();
        if (fds[0].revents & POLLIN) read_events(changes);
        if (!changes.empty() && !m_stopping) m_options.on_changes(std::move(changes));
    }
}

void InotifyWatcher::read_events(std::vector<FsChange>& out) {
    alignas(inotify_event) char buffer[64 * 1024];
    for (int reads = 0; reads < kReadsPerBatch && !m_stopping; ++reads) {
        auto now = std::chrono::system_clock::now();
        ssize_t n = ::read(m_inotify.get(), buffer, sizeof buffer);
        if (n <= 0) {
            // The queue was empty at `now`: whatever a later overflow loses happened after it.
            if (n < 0 && errno == EAGAIN) m_caught_up = now;
            return;
        }
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            handle(*event, out);
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
}

void InotifyWatcher::handle(const inotify_event& event, std::vector<FsChange>& out) {
    if (event.mask & IN_Q_OVERFLOW) {
        rescan(out);
        return;
    }
    bool pairs_pending =
        m_pending_move && (event.mask & IN_MOVED_TO) && event.cookie == m_pending_move->cookie;
    if (m_pending_move && !pairs_pending) settle_pending_move();
    auto it = m_path_of.find(event.wd);
    if (it == m_path_of.end()) return;
    if (event.mask & IN_IGNORED) {
        forget_watch(event.wd);
        return;
    }
    const std::string dir = it->second;
    if (event.len == 0 || event.name[0] == '\0') {
        // About the watched folder itself: a subfolder's parent reports it; only the root's
        // own end is news.
        if (dir.empty() && (event.mask & (IN_DELETE_SELF | IN_MOVE_SELF))) {
            out.push_back({Kind::remove, m_root});
            drop_watches_under("");
        }
        return;
    }
    const std::string rel = join_rel(dir, event.name);
    const std::string full = full_path(rel);
    const bool ignored = m_options.ignore && m_options.ignore(full);
    const bool is_dir = event.mask & IN_ISDIR;

    if (event.mask & IN_MOVED_FROM) {
        if (!ignored) out.push_back({Kind::remove, full});
        if (is_dir) m_pending_move = PendingMove{event.cookie, rel};
        return;
    }
    if (event.mask & IN_MOVED_TO) {
        if (pairs_pending) {
            std::string from = m_pending_move->rel;
            m_pending_move.reset();
            if (m_watch_of.count(from)) {
                if (ignored) {
                    drop_watches_under(from);
                } else {
                    out.push_back({Kind::create, full});
                    move_watches(from, rel);
                }
                return;
            }
        }
        if (ignored) return;
        out.push_back({Kind::create, full});
        if (is_dir) watch_tree(rel, &out);
        return;
    }
    if (ignored) return;
    if (event.mask & IN_CREATE) {
        out.push_back({Kind::create, full});
        if (is_dir) watch_tree(rel, &out);
    } else if (event.mask & IN_DELETE) {
        out.push_back({Kind::remove, full});
    } else if (event.mask & (IN_MODIFY | IN_ATTRIB)) {
        out.push_back({Kind::modify, full});
    }
}

void InotifyWatcher::settle_pending_move() {
    // No second half came: the folder left the tree, and its watches would report under a path
    // that no longer holds it.
    if (!m_pending_move) return;
    drop_watches_under(m_pending_move->rel);
    m_pending_move.reset();
}

bool InotifyWatcher::add_watch(const std::string& rel) {
    uint32_t mask = kMask | (rel.empty() ? 0 : IN_DONT_FOLLOW);
    int wd = ::inotify_add_watch(m_inotify.get(), full_path(rel).c_str(), mask);
    if (wd < 0) {
        if ((errno == ENOSPC || errno == ENOMEM) && !m_limit_reported) {
            m_limit_reported = true;
            std::fprintf(stderr,
                         "[kivo] watching %s: the system's limit of inotify watches is reached "
                         "(fs.inotify.max_user_watches); the folders past it are not watched\n",
                         m_root.c_str());
        }
        return false;
    }
    auto [it, inserted] = m_path_of.try_emplace(wd, rel);
    if (!inserted && it->second != rel) {
        // The same folder reached under another path: it lives where it was found last.
        auto old = m_watch_of.find(it->second);
        if (old != m_watch_of.end() && old->second == wd) m_watch_of.erase(old);
        it->second = rel;
    }
    m_watch_of[rel] = wd;
    m_watched = m_path_of.size();
    return true;
}

void InotifyWatcher::forget_watch(int wd) {
    auto it = m_path_of.find(wd);
    if (it == m_path_of.end()) return;
    auto by_path = m_watch_of.find(it->second);
    if (by_path != m_watch_of.end() && by_path->second == wd) m_watch_of.erase(by_path);
    m_path_of.erase(it);
    m_watched = m_path_of.size();
}

void InotifyWatcher::drop_watches_under(const std::string& rel) {
    std::vector<int> doomed;
    for (auto it = m_watch_of.lower_bound(rel); it != m_watch_of.end(); ++it) {
        if (it->first == rel || has_prefix_folder(it->first, rel))
            doomed.push_back(it->second);
        else if (it->first.compare(0, rel.size(), rel) != 0)
            break;
    }
    for (int wd : doomed) {
        ::inotify_rm_watch(m_inotify.get(), wd);
        forget_watch(wd);
    }
}

void InotifyWatcher::move_watches(const std::string& from, const std::string& to) {
    std::vector<std::pair<std::string, int>> moved;
    for (auto it = m_watch_of.lower_bound(from); it != m_watch_of.end(); ++it) {
        if (it->first == from || has_prefix_folder(it->first, from))
            moved.emplace_back(to + it->first.substr(from.size()), it->second);
        else if (it->first.compare(0, from.size(), from) != 0)
            break;
    }
    for (const auto& [rel, wd] : moved) {
        m_watch_of.erase(m_path_of[wd]);
    }
    for (const auto& [rel, wd] : moved) {
        m_path_of[wd] = rel;
        m_watch_of[rel] = wd;
    }
}

void InotifyWatcher::watch_tree(const std::string& top, std::vector<FsChange>* out) {
    std::vector<std::string> stack{top};
    while (!stack.empty() && !m_stopping) {
        std::string dir = std::move(stack.back());
        stack.pop_back();
        // Watch first, then list: whatever appears after the listing is reported by the watch.
        if (!add_watch(dir)) continue;
        for_each_entry(full_path(dir), dir.empty(),
                       [&](std::string_view name, bool is_folder, int) {
                           std::string rel = join_rel(dir, name);
                           std::string full = full_path(rel);
                           if (m_options.ignore && m_options.ignore(full)) return;
                           if (out) out->push_back({Kind::create, full});
                           if (is_folder) stack.push_back(std::move(rel));
                       });
    }
}

void InotifyWatcher::rescan(std::vector<FsChange>& out) {
    // Events were lost: watch what is there now, report folders and files we did not know as
    // created and files changed since the queue was last empty as modified (a second early, for
    // coarse file times). Lost removals show only as watched folders that are gone.
    m_pending_move.reset();
    const auto since = m_caught_up - std::chrono::seconds(1);
    std::set<std::string> seen;
    std::vector<std::pair<std::string, bool>> stack{{"", true}};
    while (!stack.empty() && !m_stopping) {
        std::string dir = std::move(stack.back().first);
        bool known = stack.back().second;
        stack.pop_back();
        if (!add_watch(dir)) continue;
        seen.insert(dir);
        for_each_entry(
            full_path(dir), dir.empty(), [&](std::string_view name, bool is_folder, int dir_fd) {
                std::string rel = join_rel(dir, name);
                std::string full = full_path(rel);
                if (m_options.ignore && m_options.ignore(full)) return;
                if (is_folder) {
                    bool child_known = known && m_watch_of.count(rel) > 0;
                    if (!child_known) out.push_back({Kind::create, full});
                    stack.emplace_back(std::move(rel), child_known);
                    return;
                }
                if (!known) {
                    out.push_back({Kind::create, full});
                    return;
                }
                struct stat st;
                std::string leaf(name);
                if (::fstatat(dir_fd, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return;
                auto changed = std::chrono::system_clock::time_point(
                    std::chrono::seconds(std::max(st.st_mtim.tv_sec, st.st_ctim.tv_sec)));
                if (changed >= since) out.push_back({Kind::modify, full});
            });
    }
    if (m_stopping) return;
    std::vector<std::string> gone;
    for (const auto& [rel, wd] : m_watch_of)
        if (!seen.count(rel)) gone.push_back(rel);
    for (const auto& rel : gone) {
        if (!m_watch_of.count(rel)) continue;
        out.push_back({Kind::remove, full_path(rel)});
        drop_watches_under(rel);
    }
}

}  // namespace platform
