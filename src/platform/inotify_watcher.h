// Recursive watches of folder trees over inotify, all of them on one inotify instance read by one
// thread: the kernel allows each user only a few instances (128 by default, across every program
// the user runs), so an instance per watched project would run out. inotify itself watches one
// folder at a time: one watch per folder, folders that appear are watched and scanned at once
// (so what was made in them before their watch still reports "create"), a rename within the
// root reports its create with the name it came from, renamed folders keep their watches under
// the new path, and a full kernel queue is recovered by a rescan of every
// root. Entries the caller ignores are neither watched nor reported, so noise folders cost no
// watch at all.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/result.h"
#include "base/unique_fd.h"

namespace platform {

struct FsChange {
    enum class Kind { create, modify, remove };
    Kind kind;
    std::string path;  // the root as given joined with the path below it
    // For the create that ends a rename within the root (inotify's IN_MOVED_FROM and IN_MOVED_TO
    // of one cookie, both seen by this root), the path it had before; its remove came first.
    // Empty for every other change, and when the old name was not reported (an ignored one).
    std::string from = {};
};

struct WatchOptions {
    std::string root;
    // Whether an entry (by its full path) is left alone: not watched, not scanned, not reported.
    // Called on the watcher's thread.
    std::function<bool(std::string_view path)> ignore;
    // The changes of one read of the kernel queue, in order; called on the watcher's thread, so
    // it should hand them on rather than block (every root waits meanwhile).
    std::function<void(std::vector<FsChange>&&)> on_changes;
};

class InotifyHub;

namespace detail {
class RootWatch;
}

// One watched root. Dropping it removes the root's watches (those another root shares stay for
// that root); no callback of the root runs once the destructor returns.
class InotifyWatcher {
public:
    ~InotifyWatcher();
    InotifyWatcher(const InotifyWatcher&) = delete;
    InotifyWatcher& operator=(const InotifyWatcher&) = delete;

    // True once the first scan of the tree is done (false when the time ran out first).
    bool wait_ready(std::chrono::milliseconds timeout);
    // Folders watched right now.
    size_t watched_folders() const;

private:
    friend class InotifyHub;
    InotifyWatcher(InotifyHub& hub, std::unique_ptr<detail::RootWatch> root);

    InotifyHub& m_hub;
    std::unique_ptr<detail::RootWatch> m_root;
};

// The one inotify instance and its reader thread, both made on the first watch. Must outlive
// every watcher it made.
class InotifyHub {
public:
    InotifyHub();
    ~InotifyHub();
    InotifyHub(const InotifyHub&) = delete;
    InotifyHub& operator=(const InotifyHub&) = delete;

    // Watches the root at once, so a missing root, a root that is no folder, or an instance that
    // cannot be made fails here with the OS text. The folders below are added by the reader
    // thread, which starts reporting the root's changes once they all are. Reaching the system's
    // watch limit leaves the rest of the tree unwatched with one line on standard error; it is
    // never a failure.
    base::Result<std::unique_ptr<InotifyWatcher>> watch(WatchOptions options);

    // Roots watched right now.
    size_t roots() const;

private:
    friend class InotifyWatcher;
    struct State;

    base::Status ensure_started();
    void wake();
    void run();
    // Called with `m_mutex` held.
    void take_up_incoming();
    void read_events();
    void unwatch(detail::RootWatch* root);

    // Held by the reader thread while it handles events and calls receivers, and by whoever
    // adds or removes a root; guards `m_state`.
    mutable std::mutex m_mutex;
    std::unique_ptr<State> m_state;
    // Guards the start of the instance and the roots watched but not yet taken up by the reader
    // thread; taken after `m_mutex` when both are needed.
    mutable std::mutex m_incoming_mutex;
    std::vector<std::pair<detail::RootWatch*, int>> m_incoming;  // with the root's descriptor
    base::UniqueFd m_inotify;
    base::UniqueFd m_wake;
    std::thread m_thread;
    std::atomic<bool> m_stopping{false};
};

}  // namespace platform
