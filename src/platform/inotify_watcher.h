// A recursive watch of a folder tree over inotify, which itself watches one folder at a time: one
// watch per folder, folders that appear are watched and scanned at once (so what was made in them
// before their watch still reports "create"), renamed folders keep their watches under the new
// path, and a full kernel queue is recovered by a rescan. Entries the caller ignores are neither
// watched nor reported, so noise folders cost no watch at all.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "base/result.h"
#include "base/unique_fd.h"

struct inotify_event;

namespace platform {

struct FsChange {
    enum class Kind { create, modify, remove };
    Kind kind;
    std::string path;  // the root as given joined with the path below it
};

struct WatchOptions {
    std::string root;
    // Whether an entry (by its full path) is left alone: not watched, not scanned, not reported.
    // Called on the watcher's thread.
    std::function<bool(std::string_view path)> ignore;
    // The changes of one read of the kernel queue, in order; called on the watcher's thread, so
    // it should hand them on rather than block.
    std::function<void(std::vector<FsChange>&&)> on_changes;
};

class InotifyWatcher {
public:
    // Watches the root at once, so a missing root, a root that is no folder or an exhausted
    // inotify fails here with the OS text. The folders below are added by the watcher's own
    // thread, which starts reporting once they all are. Reaching the system's watch limit leaves
    // the rest of the tree unwatched with one line on standard error; it is never a failure.
    static base::Result<std::unique_ptr<InotifyWatcher>> start(WatchOptions options);

    // Stops the thread; no callback runs once this returns.
    ~InotifyWatcher();
    InotifyWatcher(const InotifyWatcher&) = delete;
    InotifyWatcher& operator=(const InotifyWatcher&) = delete;

    // True once the first scan of the tree is done (false when the time ran out first).
    bool wait_ready(std::chrono::milliseconds timeout);
    // Folders watched right now.
    size_t watched_folders() const { return m_watched.load(); }

private:
    struct PendingMove {
        uint32_t cookie;
        std::string rel;
    };

    InotifyWatcher(WatchOptions options, base::UniqueFd inotify, base::UniqueFd wake);
    void run();
    void read_events(std::vector<FsChange>& out);
    void handle(const ::inotify_event& event, std::vector<FsChange>& out);
    void settle_pending_move();
    void rescan(std::vector<FsChange>& out);

    std::string full_path(std::string_view rel) const;
    bool add_watch(const std::string& rel);
    void forget_watch(int wd);
    void drop_watches_under(const std::string& rel);
    void move_watches(const std::string& from, const std::string& to);
    // Watches the folder `rel` and everything below it; with `out`, reports what it finds there
    // as created.
    void watch_tree(const std::string& rel, std::vector<FsChange>* out);

    WatchOptions m_options;
    std::string m_root;  // the root without trailing slashes, used to build paths
    base::UniqueFd m_inotify;
    base::UniqueFd m_wake;
    std::thread m_thread;
    std::atomic<bool> m_stopping{false};
    std::atomic<size_t> m_watched{0};

    std::mutex m_ready_mutex;
    std::condition_variable m_ready_cv;
    bool m_ready = false;

    // Owned by the watcher's thread after start.
    std::unordered_map<int, std::string> m_path_of;  // watch descriptor -> folder below the root
    std::map<std::string, int> m_watch_of;           // folder below the root -> watch descriptor
    std::optional<PendingMove> m_pending_move;
    bool m_limit_reported = false;
    std::chrono::system_clock::time_point m_caught_up;  // when the kernel queue was last empty
};

}  // namespace platform
