// The recursive watch of one root on the shared inotify instance: which folders it watches under
// which path, how the kernel's events become changes, and the rescan after lost events.
#include "platform/inotify_watcher_root.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <set>

namespace platform::detail {
namespace {

using Kind = FsChange::Kind;

// Used for the root and for subfolders alike. Adding a folder that the instance already watches
// replaces its mask, so roots sharing a descriptor have to ask for the same events. IN_ONLYDIR
// makes the add fail for anything but a folder.
constexpr uint32_t kMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_MOVED_FROM |
                           IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR |
                           IN_EXCL_UNLINK;
// The two halves of a rename normally arrive together; when the first ends a read, the second
// gets this long before the entry counts as moved out of the tree.
constexpr std::chrono::milliseconds kMovePairing{20};

// "/a//" becomes "/a", while a lone "/" stays.
std::string strip_trailing_slashes(std::string root) {
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    return root;
}

// The character after the prefix has to be a slash: "src/lib" is below "src", "src-old" is not. A
// folder is not below itself, except that the empty path (the root) covers everything.
bool has_prefix_folder(const std::string& rel, const std::string& folder) {
    if (folder.empty()) return true;
    return rel.size() > folder.size() && rel.compare(0, folder.size(), folder) == 0 &&
           rel[folder.size()] == '/';
}

std::string join_rel(const std::string& dir, std::string_view name) {
    return dir.empty() ? std::string(name) : dir + "/" + std::string(name);
}

// Some file systems leave the type unknown, and only then is the entry looked up. A link to a
// folder is no folder here, so walks do not leave the tree through links.
bool is_folder_entry(int dir_fd, const dirent& entry) {
    if (entry.d_type == DT_DIR) return true;
    if (entry.d_type != DT_UNKNOWN) return false;
    struct stat st;
    return ::fstatat(dir_fd, entry.d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
}

// Calls `visit(name, is_folder, dir_fd)` for each entry of an open folder.
template <class Visit>
void for_each_entry(const std::string& path, bool follow_link, Visit visit) {
    // Only the root may be a link. A subfolder replaced by a link since it was listed fails to
    // open instead of leading the walk elsewhere.
    int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow_link ? 0 : O_NOFOLLOW);
    int fd = ::open(path.c_str(), flags);
    if (fd < 0) return;
    // On success the stream owns the descriptor and closedir closes it; only a failure leaves it
    // to be closed by hand.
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

uint32_t root_watch_mask() { return kMask; }

// ---- SharedWatches ---------------------------------------------------------------------------

int SharedWatches::add(RootWatch* holder, const std::string& path, uint32_t mask) {
    // The kernel returns the same descriptor for a folder this instance already watches, so one
    // descriptor can have several holders. On failure errno is left for the caller to read.
    int wd = ::inotify_add_watch(m_inotify.get(), path.c_str(), mask);
    if (wd >= 0) hold(holder, wd);
    return wd;
}

void SharedWatches::hold(RootWatch* holder, int wd) {
    auto& holders = m_holders[wd];
    // A folder is added again on each rescan, and a holder listed twice would be handed every
    // event twice.
    if (std::find(holders.begin(), holders.end(), holder) == holders.end()) {
        holders.push_back(holder);
    }
}

void SharedWatches::release(RootWatch* holder, int wd) {
    auto it = m_holders.find(wd);
    if (it == m_holders.end()) return;
    std::erase(it->second, holder);
    if (!it->second.empty()) return;
    // The callback may let a newly added root take hold of this very descriptor, in which case the
    // kernel's watch has to stay. It may also change the map, so the entry is looked up afresh.
    if (m_before_remove) {
        m_before_remove();
        it = m_holders.find(wd);
        if (it == m_holders.end() || !it->second.empty()) return;
    }
    m_holders.erase(it);
    ::inotify_rm_watch(m_inotify.get(), wd);
}

// Returns a copy, because handling an event can release watches and so change the list while the
// caller walks it.
std::vector<RootWatch*> SharedWatches::holders(int wd) const {
    auto it = m_holders.find(wd);
    return it == m_holders.end() ? std::vector<RootWatch*>{} : it->second;
}

// ---- RootWatch -------------------------------------------------------------------------------

RootWatch::RootWatch(WatchOptions options, SharedWatches& watches)
    : m_options(std::move(options)),
      m_root(strip_trailing_slashes(m_options.root)),
      m_watches(watches) {}

// The root has the empty relative path. Its kernel watch exists already; this only records who
// holds it.
void RootWatch::adopt_root(int wd) {
    m_watches.hold(this, wd);
    m_path_of[wd] = "";
    m_watch_of[""] = wd;
    m_watched = m_path_of.size();
}

void RootWatch::scan() {
    // Without a watch on the root there is nothing to walk, yet the root still becomes ready so
    // that waiters are released. What the first scan finds was there before and is not reported.
    if (m_watch_of.count("")) watch_tree("", false);
    m_scanned = true;
    {
        std::lock_guard lock(m_ready_mutex);
        m_ready = true;
    }
    m_ready_cv.notify_all();
}

bool RootWatch::wait_ready(std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_ready_mutex);
    return m_ready_cv.wait_for(lock, timeout, [&] { return m_ready; });
}

std::string RootWatch::full_path(std::string_view rel) const {
    if (rel.empty()) return m_root;
    if (m_root == "/") return "/" + std::string(rel);
    return m_root + "/" + std::string(rel);
}

bool RootWatch::ignored(const std::string& full) const {
    return m_options.ignore && m_options.ignore(full);
}

// The list is emptied before the receiver runs, so no change is handed over twice.
void RootWatch::deliver() {
    if (m_out.empty()) return;
    m_options.on_changes(std::exchange(m_out, {}));
}

void RootWatch::handle(const inotify_event& event) {
    // Only the second half with the same cookie completes a waiting rename. Any other event
    // settles it first, and that may drop the very descriptor the event belongs to, so the path is
    // looked up afterwards.
    bool pairs_pending =
        m_pending_move && (event.mask & IN_MOVED_TO) && event.cookie == m_pending_move->cookie;
    if (m_pending_move && !pairs_pending) settle_pending_move();
    auto it = m_path_of.find(event.wd);
    if (it == m_path_of.end()) return;
    // The kernel has already ended this watch, so only the two maps are cleaned and no removal is
    // asked for.
    if (event.mask & IN_IGNORED) {
        forget_watch(event.wd);
        return;
    }
    // A copy, since dropping or moving watches changes the map entry it comes from.
    const std::string dir = it->second;
    if (event.len == 0 || event.name[0] == '\0') {
        // About the watched folder itself: a subfolder's parent reports it; only the root's
        // own end is news.
        if (dir.empty() && (event.mask & (IN_DELETE_SELF | IN_MOVE_SELF))) {
            m_out.push_back({Kind::remove, m_root});
            drop_watches_under("");
        }
        return;
    }
    const std::string rel = join_rel(dir, event.name);
    const std::string full = full_path(rel);
    const bool skip = ignored(full);
    const bool is_dir = event.mask & IN_ISDIR;

    if (event.mask & IN_MOVED_FROM) {
        // The remove goes out before it is known whether a second half follows. An ignored name is
        // remembered too, but as not reported, so the later create has an empty `from`.
        if (!skip) m_out.push_back({Kind::remove, full});
        // Files wait for their second half too: a rename within the root is reported as one, so
        // that whatever follows the file (an open tab) can tell it from a removal.
        m_pending_move = PendingMove{event.cookie, rel, !skip, is_dir,
                                     std::chrono::steady_clock::now() + kMovePairing};
        return;
    }
    if (event.mask & IN_MOVED_TO) {
        std::string moved_from;
        if (pairs_pending) {
            PendingMove from = std::move(*m_pending_move);
            m_pending_move.reset();
            if (from.reported) moved_from = full_path(from.rel);
            // Renaming "a" to "b" reports the remove of "a" and a create of "b" from "a"; the
            // contents get no changes of their own and their watches are moved. A new name that is
            // ignored gives the watches up. A folder that had no watch goes on below and is
            // scanned like a new one.
            if (from.is_dir && m_watch_of.count(from.rel)) {
                if (skip) {
                    drop_watches_under(from.rel);
                } else {
                    m_out.push_back({Kind::create, full, moved_from});
                    move_watches(from.rel, rel);
                }
                return;
            }
        }
        if (skip) return;
        m_out.push_back({Kind::create, full, moved_from});
        // The folder may come from outside the tree, so its contents are reported as created as
        // well.
        if (is_dir) watch_tree(rel, true);
        return;
    }
    if (skip) return;
    if (event.mask & IN_CREATE) {
        m_out.push_back({Kind::create, full});
        // Entries may have been made inside before this watch exists; the scan finds and reports
        // them.
        if (is_dir) watch_tree(rel, true);
    } else if (event.mask & IN_DELETE) {
        m_out.push_back({Kind::remove, full});
    } else if (event.mask & (IN_MODIFY | IN_ATTRIB)) {
        m_out.push_back({Kind::modify, full});
    }
}

std::optional<std::chrono::steady_clock::time_point> RootWatch::move_deadline() const {
    // The hub shortens its poll to this time, so a rename without a second half is settled even
    // when no further event arrives.
    if (!m_pending_move) return std::nullopt;
    return m_pending_move->deadline;
}

void RootWatch::settle_pending_move() {
    // No second half came: the entry left the tree (its remove is reported already), and a
    // folder's watches would report under a path that no longer holds it.
    if (!m_pending_move) return;
    if (m_pending_move->is_dir) drop_watches_under(m_pending_move->rel);
    m_pending_move.reset();
}

bool RootWatch::add_watch(const std::string& rel) {
    // The root may be given as a link, but below it links are not followed.
    uint32_t mask = kMask | (rel.empty() ? 0 : IN_DONT_FOLLOW);
    int wd = m_watches.add(this, full_path(rel), mask);
    if (wd < 0) {
        // Told once per root, however many folders fail. Other errors, such as a folder that is
        // already gone, pass silently.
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
        // If descriptor 7 was known as "a" and is now found at "b", the entry for "a" goes, but
        // only while it still names 7: another folder may have taken that path.
        if (old != m_watch_of.end() && old->second == wd) m_watch_of.erase(old);
        it->second = rel;
    }
    m_watch_of[rel] = wd;
    m_watched = m_path_of.size();
    return true;
}

// Cleans this root's two maps only; the kernel's watch and the holder list are the caller's
// concern. The path entry stays if it already belongs to a newer descriptor.
void RootWatch::forget_watch(int wd) {
    auto it = m_path_of.find(wd);
    if (it == m_path_of.end()) return;
    auto by_path = m_watch_of.find(it->second);
    if (by_path != m_watch_of.end() && by_path->second == wd) m_watch_of.erase(by_path);
    m_path_of.erase(it);
    m_watched = m_path_of.size();
}

void RootWatch::drop_watches_under(const std::string& rel) {
    std::vector<int> doomed;
    // Paths are sorted, but "a-b" falls between "a" and "a/x". A path that merely shares the
    // prefix is therefore skipped, and the walk ends at the first that does not start with it. An
    // empty `rel` matches every path.
    for (auto it = m_watch_of.lower_bound(rel); it != m_watch_of.end(); ++it) {
        if (it->first == rel || has_prefix_folder(it->first, rel))
            doomed.push_back(it->second);
        else if (it->first.compare(0, rel.size(), rel) != 0)
            break;
    }
    // Done after the walk, because forgetting a watch erases from the map being walked.
    for (int wd : doomed) {
        forget_watch(wd);
        m_watches.release(this, wd);
    }
}

void RootWatch::release_all() {
    // Walks the map directly, since releasing touches only the shared holder lists and not this
    // root's maps. Changes not yet delivered are discarded below.
    for (const auto& [wd, rel] : m_path_of) m_watches.release(this, wd);
    m_path_of.clear();
    m_watch_of.clear();
    m_pending_move.reset();
    m_out.clear();
    m_watched = 0;
}

void RootWatch::move_watches(const std::string& from, const std::string& to) {
    std::vector<std::pair<std::string, int>> moved;
    for (auto it = m_watch_of.lower_bound(from); it != m_watch_of.end(); ++it) {
        if (it->first == from || has_prefix_folder(it->first, from))
            moved.emplace_back(to + it->first.substr(from.size()), it->second);
        else if (it->first.compare(0, from.size(), from) != 0)
            break;
    }
    // Erasing needs the old paths, which are still in `m_path_of`; the second loop overwrites
    // them, so the two loops cannot be merged.
    for (const auto& [rel, wd] : moved) {
        m_watch_of.erase(m_path_of[wd]);
    }
    // The descriptors stay the same: a kernel watch follows the folder itself, not its path.
    for (const auto& [rel, wd] : moved) {
        m_path_of[wd] = rel;
        m_watch_of[rel] = wd;
    }
}

void RootWatch::watch_tree(const std::string& top, bool report) {
    std::vector<std::string> stack{top};
    while (!stack.empty()) {
        std::string dir = std::move(stack.back());
        stack.pop_back();
        // Watch first, then list: whatever appears after the listing is reported by the watch.
        if (!add_watch(dir)) continue;
        for_each_entry(full_path(dir), dir.empty(),
                       [&](std::string_view name, bool is_folder, int) {
                           std::string rel = join_rel(dir, name);
                           std::string full = full_path(rel);
                           // An ignored folder is not put on the stack, so nothing below it is
                           // listed or watched.
                           if (ignored(full)) return;
                           // An entry made between the watch and the listing is seen by both, so
                           // its create can be reported twice.
                           if (report) m_out.push_back({Kind::create, full});
                           if (is_folder) stack.push_back(std::move(rel));
                       });
    }
}

void RootWatch::rescan(std::chrono::system_clock::time_point since) {
    // Events were lost: watch what is there now, report folders and files we did not know as
    // created and files changed since the queue was last empty as modified. Lost removals show
    // only as watched folders that are gone.
    m_pending_move.reset();
    if (!m_scanned) return;  // its first scan is still to come and finds everything
    std::set<std::string> seen;
    // The flag says whether the folder was watched before the loss. In a known folder files are
    // judged by their times; in an unknown one everything counts as created.
    std::vector<std::pair<std::string, bool>> stack{{"", true}};
    while (!stack.empty()) {
        std::string dir = std::move(stack.back().first);
        bool known = stack.back().second;
        stack.pop_back();
        // Adding a folder already watched gives back its descriptor. One that cannot be added
        // stays out of `seen`, so if it was watched before, the end of this function reports it as
        // removed; for the root that drops everything.
        if (!add_watch(dir)) continue;
        seen.insert(dir);
        for_each_entry(
            full_path(dir), dir.empty(), [&](std::string_view name, bool is_folder, int dir_fd) {
                std::string rel = join_rel(dir, name);
                std::string full = full_path(rel);
                if (ignored(full)) return;
                if (is_folder) {
                    // Asked before the child's own turn adds its watch, so it reflects the state
                    // before this rescan. Below an unknown folder every child is unknown too.
                    bool child_known = known && m_watch_of.count(rel) > 0;
                    if (!child_known) m_out.push_back({Kind::create, full});
                    stack.emplace_back(std::move(rel), child_known);
                    return;
                }
                if (!known) {
                    m_out.push_back({Kind::create, full});
                    return;
                }
                struct stat st;
                std::string leaf(name);
                if (::fstatat(dir_fd, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return;
                // The change time counts as well, since a file can be given an old modification
                // time. Both are cut to whole seconds, which the caller's extra second makes up
                // for: with the queue last empty at 5.3, `since` is 4.3, and a change at 5.8 is
                // read as 5 and still reported.
                auto changed = std::chrono::system_clock::time_point(
                    std::chrono::seconds(std::max(st.st_mtim.tv_sec, st.st_ctim.tv_sec)));
                if (changed >= since) m_out.push_back({Kind::modify, full});
            });
    }
    // Collected first, because dropping watches changes the map.
    std::vector<std::string> gone;
    for (const auto& [rel, wd] : m_watch_of)
        if (!seen.count(rel)) gone.push_back(rel);
    for (const auto& rel : gone) {
        // "a" sorts before "a/x", and dropping "a" takes "a/x" with it, so a lost tree is reported
        // as one remove of its top folder.
        if (!m_watch_of.count(rel)) continue;
        m_out.push_back({Kind::remove, full_path(rel)});
        drop_watches_under(rel);
    }
}

}  // namespace platform::detail
