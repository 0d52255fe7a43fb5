// The hub: one inotify instance, one reader thread, and the roots sharing them. The reader
// takes up new roots, scans them, reads the kernel queue and hands each root's changes to its
// receiver, all under one lock that adding and removing a root take as well.
#include "platform/inotify_watcher.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "base/os_error.h"
#include "platform/inotify_watcher_root.h"

namespace platform {

using detail::RootWatch;

namespace {

// Reads gathered into one hand-over, so a flood of events does not starve the receivers.
constexpr int kReadsPerBatch = 16;

}  // namespace

struct InotifyHub::State {
    State(const base::UniqueFd& inotify, std::function<void()> before_remove)
        : watches(inotify, std::move(before_remove)) {}

    detail::SharedWatches watches;
    std::vector<RootWatch*> roots;
    // Taken up while `roots` may be walked (a watch given up in the middle of handling takes up
    // new roots first); they join `roots` once the walk is over.
    std::vector<RootWatch*> arriving;

    void settle_arrivals() {
        roots.insert(roots.end(), arriving.begin(), arriving.end());
        arriving.clear();
    }
    // When the kernel queue was last found empty: whatever a later overflow loses happened after.
    std::chrono::system_clock::time_point caught_up = std::chrono::system_clock::now();
};

// ---- InotifyWatcher ---------------------------------------------------------------------------

InotifyWatcher::InotifyWatcher(InotifyHub& hub, std::unique_ptr<RootWatch> root)
    : m_hub(hub), m_root(std::move(root)) {}

InotifyWatcher::~InotifyWatcher() { m_hub.unwatch(m_root.get()); }

bool InotifyWatcher::wait_ready(std::chrono::milliseconds timeout) {
    return m_root->wait_ready(timeout);
}

size_t InotifyWatcher::watched_folders() const { return m_root->watched_folders(); }

// ---- InotifyHub -------------------------------------------------------------------------------

InotifyHub::InotifyHub()
    : m_state(std::make_unique<State>(m_inotify, [this] { take_up_incoming(); })) {}

InotifyHub::~InotifyHub() {
    m_stopping = true;
    if (m_thread.joinable()) {
        wake();
        m_thread.join();
    }
}

base::Status InotifyHub::ensure_started() {
    if (m_inotify) return {};
    base::UniqueFd inotify(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (!inotify) return base::os_error();
    base::UniqueFd wake(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    if (!wake) return base::os_error();
    m_inotify = std::move(inotify);
    m_wake = std::move(wake);
    m_thread = std::thread([this] { run(); });
    return {};
}

void InotifyHub::wake() {
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(m_wake.get(), &one, sizeof one);
}

base::Result<std::unique_ptr<InotifyWatcher>> InotifyHub::watch(WatchOptions options) {
    auto root = std::make_unique<RootWatch>(std::move(options), m_state->watches);
    {
        std::lock_guard lock(m_incoming_mutex);
        TRY_VOID(ensure_started());
        // The root itself is watched before answering, so its errors reach the caller and
        // nothing made in it from now on is missed. The reader thread takes it up; until then
        // the incoming list is what says whose descriptor this is.
        int wd = ::inotify_add_watch(m_inotify.get(), root->path().c_str(),
                                     detail::root_watch_mask());
        if (wd < 0 && errno != ENOSPC && errno != ENOMEM) return base::os_error();
        m_incoming.emplace_back(root.get(), wd);
    }
    wake();
    return std::unique_ptr<InotifyWatcher>(new InotifyWatcher(*this, std::move(root)));
}

size_t InotifyHub::roots() const {
    std::lock_guard lock(m_mutex);
    std::lock_guard incoming(m_incoming_mutex);
    return m_state->roots.size() + m_state->arriving.size() + m_incoming.size();
}

void InotifyHub::take_up_incoming() {
    std::vector<std::pair<RootWatch*, int>> taken;
    {
        std::lock_guard lock(m_incoming_mutex);
        taken.swap(m_incoming);
    }
    for (auto [root, wd] : taken) {
        if (wd >= 0) root->adopt_root(wd);
        m_state->arriving.push_back(root);
    }
}

void InotifyHub::unwatch(RootWatch* root) {
    std::lock_guard lock(m_mutex);
    take_up_incoming();
    std::erase(m_state->roots, root);
    std::erase(m_state->arriving, root);
    root->release_all();
}

void InotifyHub::run() {
    using Clock = std::chrono::steady_clock;
    while (!m_stopping) {
        int timeout = -1;
        {
            std::lock_guard lock(m_mutex);
            for (RootWatch* root : m_state->roots) {
                if (auto deadline = root->move_deadline()) {
                    auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline -
                                                                           Clock::now());
                    int ms = static_cast<int>(std::max<int64_t>(0, left.count()));
                    timeout = timeout < 0 ? ms : std::min(timeout, ms);
                }
            }
        }
        pollfd fds[2] = {{m_inotify.get(), POLLIN, 0}, {m_wake.get(), POLLIN, 0}};
        int ready = ::poll(fds, 2, timeout);
        if (ready < 0) {
            if (errno == EINTR) continue;
            std::fprintf(stderr, "[kivo] watching for changes stopped: %s\n",
                         base::os_error_text(errno).c_str());
            return;
        }
        if (m_stopping) return;
        if (fds[1].revents & POLLIN) {
            uint64_t count;
            [[maybe_unused]] ssize_t n = ::read(m_wake.get(), &count, sizeof count);
        }

        std::lock_guard lock(m_mutex);
        take_up_incoming();
        m_state->settle_arrivals();
        // A new root's first scan comes before any of its events, as its own thread would.
        for (RootWatch* root : m_state->roots)
            if (!root->scanned()) root->scan();
        if (fds[0].revents & POLLIN) read_events();
        m_state->settle_arrivals();
        auto now = Clock::now();
        for (RootWatch* root : m_state->roots) {
            if (auto deadline = root->move_deadline(); deadline && *deadline <= now)
                root->settle_pending_move();
        }
        m_state->settle_arrivals();
        for (RootWatch* root : m_state->roots) root->deliver();
    }
}

void InotifyHub::read_events() {
    alignas(inotify_event) char buffer[64 * 1024];
    for (int reads = 0; reads < kReadsPerBatch && !m_stopping; ++reads) {
        auto now = std::chrono::system_clock::now();
        ssize_t n = ::read(m_inotify.get(), buffer, sizeof buffer);
        if (n <= 0) {
            if (n < 0 && errno == EAGAIN) m_state->caught_up = now;
            return;
        }
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            if (event->mask & IN_Q_OVERFLOW) {
                // Lost events may be anyone's: every root looks again, a second early for
                // coarse file times. Roots still arriving have their first scan to come.
                for (RootWatch* root : m_state->roots)
                    root->rescan(m_state->caught_up - std::chrono::seconds(1));
                continue;
            }
            std::vector<RootWatch*> holders = m_state->watches.holders(event->wd);
            if (holders.empty()) {
                // Perhaps the root watched just now, before the reader took it up.
                take_up_incoming();
                holders = m_state->watches.holders(event->wd);
            }
            for (RootWatch* root : holders) {
                if (!root->scanned()) root->scan();
                root->handle(*event);
            }
            if (event->mask & IN_IGNORED) m_state->watches.forget(event->wd);
        }
    }
}

}  // namespace platform
