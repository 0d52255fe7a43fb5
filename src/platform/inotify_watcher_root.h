// The inside of the shared inotify watcher: the table of watch descriptors of the one inotify
// instance and the roots holding each, and the recursive watch of one root built on it. Both are
// used by the hub's thread only, under the hub's lock. Not for other units.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/inotify_watcher.h"

struct inotify_event;

namespace platform::detail {

class RootWatch;

// The events every folder is watched for.
uint32_t root_watch_mask();

// inotify gives one descriptor per folder and instance, so two roots that meet in a folder (one
// inside the other, or one folder under two root texts) share its descriptor. The kernel watch
// is removed only when the last root holding it lets go.
class SharedWatches {
public:
    // `before_remove` runs before a kernel watch is removed, so that a root being added at that
    // moment, which may have been given the same descriptor, is counted as a holder first.
    SharedWatches(const base::UniqueFd& inotify, std::function<void()> before_remove)
        : m_inotify(inotify), m_before_remove(std::move(before_remove)) {}

    // inotify_add_watch for `holder`: the descriptor, or -1 with errno set.
    int add(RootWatch* holder, const std::string& path, uint32_t mask);
    // Records a descriptor that was added for `holder` elsewhere.
    void hold(RootWatch* holder, int wd);
    void release(RootWatch* holder, int wd);
    // The kernel dropped the watch itself (its folder is gone).
    void forget(int wd) { m_holders.erase(wd); }
    // The roots holding `wd`, in the order they took it; empty when none.
    std::vector<RootWatch*> holders(int wd) const;

private:
    const base::UniqueFd& m_inotify;
    std::function<void()> m_before_remove;
    std::unordered_map<int, std::vector<RootWatch*>> m_holders;
};

// One watched root: its folders and their descriptors, the half of a rename waiting for its
// other half, and the changes found since they were last handed on.
class RootWatch {
public:
    RootWatch(WatchOptions options, SharedWatches& watches);

    // The root's own descriptor, added when the watch was asked for.
    void adopt_root(int wd);
    // The first scan: every folder below the root gets its watch; then the root counts as ready.
    void scan();
    bool scanned() const { return m_scanned; }
    void handle(const ::inotify_event& event);
    // Events were lost: rescan what is there, reporting what changed since `since`.
    void rescan(std::chrono::system_clock::time_point since);
    // Gives up every descriptor, when the root is unwatched.
    void release_all();

    // When an entry was renamed away and its second half has not come, the time by which it must.
    std::optional<std::chrono::steady_clock::time_point> move_deadline() const;
    void settle_pending_move();
    // Hands the gathered changes to the root's receiver.
    void deliver();
    const std::string& path() const { return m_root; }

    bool wait_ready(std::chrono::milliseconds timeout);
    size_t watched_folders() const { return m_watched.load(); }

private:
    // The first half of a rename (IN_MOVED_FROM), waiting for its second half of the same cookie.
    struct PendingMove {
        uint32_t cookie;
        std::string rel;
        bool reported;  // its remove reached the receiver (the old name is not ignored)
        bool is_dir;
        std::chrono::steady_clock::time_point deadline;
    };

    std::string full_path(std::string_view rel) const;
    bool add_watch(const std::string& rel);
    void forget_watch(int wd);
    void drop_watches_under(const std::string& rel);
    void move_watches(const std::string& from, const std::string& to);
    // Watches the folder `rel` and everything below it; with `report`, what it finds there is
    // reported as created.
    void watch_tree(const std::string& rel, bool report);
    bool ignored(const std::string& full) const;

    WatchOptions m_options;
    std::string m_root;  // the root without trailing slashes, used to build paths
    SharedWatches& m_watches;
    std::atomic<size_t> m_watched{0};
    bool m_scanned = false;

    std::mutex m_ready_mutex;
    std::condition_variable m_ready_cv;
    bool m_ready = false;

    std::unordered_map<int, std::string> m_path_of;  // watch descriptor -> folder below the root
    std::map<std::string, int> m_watch_of;           // folder below the root -> watch descriptor
    std::optional<PendingMove> m_pending_move;
    bool m_limit_reported = false;
    std::vector<FsChange> m_out;
};

}  // namespace platform::detail
