// Watchers and their forwarders. The inotify thread only appends to a queue; the forwarder
// thread filters and sends, and may block on a page that falls behind without holding up the
// reading of the kernel queue. The forwarder is detached: the main thread, which stops watchers,
// must never wait on a thread that may be waiting for the main thread to deliver.
#include "watch/watch.h"

#include <condition_variable>
#include <deque>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include "platform/inotify_watcher.h"

namespace watch {

using platform::FsChange;

// The queue between a watcher and its forwarder. Closing it ends the forwarder and drops what
// it had not sent yet; a forwarder whose page is gone detaches, and later changes are dropped.
class ChangeQueue {
public:
    void push(std::vector<FsChange>&& changes) {
        std::lock_guard lock(m_mutex);
        if (m_closed) return;
        for (auto& c : changes) m_changes.push_back(std::move(c));
        m_ready.notify_one();
    }
    // Everything queued, waiting for it; none once closed.
    std::optional<std::deque<FsChange>> pop_all() {
        std::unique_lock lock(m_mutex);
        m_ready.wait(lock, [&] { return m_closed || !m_changes.empty(); });
        if (m_closed) return std::nullopt;
        return std::exchange(m_changes, {});
    }
    bool closed() {
        std::lock_guard lock(m_mutex);
        return m_closed;
    }
    void close() {
        std::lock_guard lock(m_mutex);
        m_closed = true;
        m_changes.clear();
        m_ready.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::deque<FsChange> m_changes;
    bool m_closed = false;
};

namespace {

const char* kind_text(FsChange::Kind kind) {
    switch (kind) {
        case FsChange::Kind::create:
            return "create";
        case FsChange::Kind::modify:
            return "modify";
        case FsChange::Kind::remove:
            return "remove";
    }
    return "modify";
}

bool reported(std::string_view path, std::string_view root) {
    return !is_noise(path, root) && !is_release_internal(path);
}

void forward(std::shared_ptr<ChangeQueue> queue, std::string root, command::ChannelPtr channel) {
    while (auto changes = queue->pop_all()) {
        for (const auto& change : *changes) {
            if (!reported(change.path, root)) continue;
            // The channel replaces bytes that are not UTF-8 when it writes the JSON text.
            nlohmann::ordered_json event = {{"kind", kind_text(change.kind)},
                                    {"paths", nlohmann::ordered_json::array({change.path})}};
            // The second half of a rename within the root names the first, whose remove came
            // before it: the page can follow the file instead of losing it.
            if (!change.from.empty()) event["movedFrom"] = change.from;
            if (queue->closed()) return;
            if (!channel->send_json(event)) {
                queue->close();
                return;
            }
        }
    }
}

}  // namespace

Watcher::Watcher(std::shared_ptr<ChangeQueue> queue,
                 std::unique_ptr<platform::InotifyWatcher> inotify)
    : m_queue(std::move(queue)), m_inotify(std::move(inotify)) {}

Watcher::~Watcher() {
    m_inotify.reset();  // no change is queued after this
    m_queue->close();
}

base::Result<std::unique_ptr<Watcher>> start_watcher(platform::InotifyHub& hub,
                                                     const std::string& root,
                                                     command::ChannelPtr channel) {
    auto queue = std::make_shared<ChangeQueue>();
    TRY(auto inotify,
        hub.watch({
            .root = root,
            .ignore = [root](std::string_view path) { return !reported(path, root); },
            .on_changes =
                [queue](std::vector<FsChange>&& changes) { queue->push(std::move(changes)); },
        }));
    std::thread(forward, queue, root, std::move(channel)).detach();
    return std::make_unique<Watcher>(queue, std::move(inotify));
}

WatchState::WatchState() = default;

WatchState::~WatchState() = default;

void WatchState::put(const std::string& root, std::unique_ptr<Watcher> watcher) {
    std::unique_ptr<Watcher> replaced;
    {
        std::lock_guard lock(m_mutex);
        std::swap(m_watchers[root], watcher);
        replaced = std::move(watcher);
    }
    // Stopped outside the lock: stopping waits for the watcher's thread.
}

void WatchState::remove(const std::string& root) {
    std::unique_ptr<Watcher> removed;
    {
        std::lock_guard lock(m_mutex);
        auto it = m_watchers.find(root);
        if (it == m_watchers.end()) return;
        removed = std::move(it->second);
        m_watchers.erase(it);
    }
}

bool WatchState::contains(const std::string& root) const {
    std::lock_guard lock(m_mutex);
    return m_watchers.count(root) > 0;
}

size_t WatchState::size() const {
    std::lock_guard lock(m_mutex);
    return m_watchers.size();
}

base::Status watch_workspace(WatchState& watches, const std::string& root,
                             command::ChannelPtr channel) {
    TRY(auto watcher, start_watcher(watches.hub(), root, std::move(channel)));
    watches.put(root, std::move(watcher));
    return {};
}

void unwatch_workspace(WatchState& watches, const std::string& root) {
    watches.remove(root);
}

}  // namespace watch
