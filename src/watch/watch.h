// The table of watched project roots, and the rule that keeps build and tool noise away from the
// page. Every watched root shares the table's one inotify instance and reader thread; each has a
// forwarder thread that sends its changes to the page as `FsEvent` records
// ({"kind": "create"|"modify"|"remove", "paths": [...]}). A rename within the root is its remove
// followed by its create, which also names the old path as "movedFrom".
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/result.h"
#include "command/channel.h"
#include "platform/inotify_watcher.h"

namespace watch {

// A path is noise when a component below the root (or of the whole path, when it does not lie
// under the root text) is a build, dependency or tool folder name, an editor's backup or swap
// file, or a temporary file of the atomic writes. Components that are not UTF-8 are never noise.
bool is_noise(std::string_view path, std::string_view root);
// The same test on one component.
bool is_noise_name(std::string_view name);
// Paths below a ".git/kivo" folder anywhere (the release worktrees) are never reported.
bool is_release_internal(std::string_view path);

class ChangeQueue;

// One watched root: its inotify watcher and the queue its forwarder thread reads. Dropping it
// stops the watcher and ends the forwarder.
class Watcher {
public:
    Watcher(std::shared_ptr<ChangeQueue> queue, std::unique_ptr<platform::InotifyWatcher> inotify);
    ~Watcher();
    Watcher(const Watcher&) = delete;
    Watcher& operator=(const Watcher&) = delete;

private:
    std::shared_ptr<ChangeQueue> m_queue;
    std::unique_ptr<platform::InotifyWatcher> m_inotify;
};

// Starts watching `root` recursively on the hub's instance and starts the forwarder that sends
// its changes over `channel`. The OS text when the root cannot be watched (missing, not a folder).
base::Result<std::unique_ptr<Watcher>> start_watcher(platform::InotifyHub& hub,
                                                     const std::string& root,
                                                     command::ChannelPtr channel);

class WatchState {
public:
    WatchState();
    ~WatchState();
    WatchState(const WatchState&) = delete;
    WatchState& operator=(const WatchState&) = delete;

    // Stores the watcher under the root text exactly as given; one stored under the same text
    // before is stopped.
    void put(const std::string& root, std::unique_ptr<Watcher> watcher);
    // Stops the watcher of the root text; nothing happens when there is none.
    void remove(const std::string& root);
    bool contains(const std::string& root) const;
    size_t size() const;
    platform::InotifyHub& hub() { return m_hub; }

private:
    platform::InotifyHub m_hub;  // outlives the watchers below, which use it
    mutable std::mutex m_mutex;
    std::map<std::string, std::unique_ptr<Watcher>> m_watchers;
};

// The command bodies: `watch_workspace` answers the watcher's error text or nothing;
// `unwatch_workspace` always succeeds.
base::Status watch_workspace(WatchState& watches, const std::string& root, command::ChannelPtr channel);
void unwatch_workspace(WatchState& watches, const std::string& root);

}  // namespace watch
