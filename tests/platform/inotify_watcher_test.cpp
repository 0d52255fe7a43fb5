// The inotify layer itself: what it watches, and how it recovers from a full kernel queue.
#include "platform/inotify_watcher.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <set>

#include "../test_tree.h"

using namespace std::chrono_literals;
using platform::FsChange;
using services_test::eventually;
using services_test::TempDir;
using services_test::write_file;

namespace {

// Collects changes; while `hold` is set, the watcher's thread waits inside the callback, so the
// kernel queue fills as if the receiver had fallen behind.
struct Recorder {
    std::mutex mutex;
    std::condition_variable released;
    bool hold = false;
    bool held = false;              // the watcher's thread is waiting
    std::set<std::string> changed;  // created or modified
    std::set<std::string> removed;

    void take(std::vector<FsChange>&& changes) {
        std::unique_lock lock(mutex);
        for (const auto& c : changes)
            (c.kind == FsChange::Kind::remove ? removed : changed).insert(c.path);
        held = hold;
        released.wait(lock, [&] { return !hold; });
        held = false;
    }
    bool has(const std::string& path) {
        std::lock_guard lock(mutex);
        return changed.count(path) > 0;
    }
};

void touch(const std::string& path) {
    int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    if (fd >= 0) ::close(fd);
}

long read_number(const char* path) {
    std::string text = services_test::read_file(path);
    return text.empty() ? -1 : std::stol(text);
}

}  // namespace

TEST(InotifyWatcher, IgnoredFoldersGetNoWatch) {
    TempDir t;
    write_file(t / "src/a/x", "");
    write_file(t / "skip/b/c/d/y", "");
    Recorder rec;
    platform::InotifyHub hub;
    auto watcher = hub.watch({
        .root = t.path() + "/",
        .ignore = [](std::string_view path) { return path.ends_with("/skip"); },
        .on_changes = [&](std::vector<FsChange>&& c) { rec.take(std::move(c)); },
    });
    ASSERT_TRUE(watcher.ok()) << watcher.error();
    ASSERT_TRUE((*watcher)->wait_ready(10s));
    EXPECT_EQ((*watcher)->watched_folders(), 3u);  // the root, src, src/a
    // A trailing slash in the root does not double the separator in reported paths.
    touch(t / "src/a/new");
    EXPECT_TRUE(eventually([&] { return rec.has(t / "src/a/new"); }));
}

TEST(InotifyWatcher, AFullKernelQueueIsRecoveredByARescan) {
    long queue_limit = read_number("/proc/sys/fs/inotify/max_queued_events");
    if (queue_limit <= 0 || queue_limit > 200000) GTEST_SKIP() << "unusual inotify queue limit";
    TempDir t, other;
    write_file(t / "existing.txt", "");
    Recorder rec, other_rec;
    platform::InotifyHub hub;
    auto watcher = hub.watch({
        .root = t.path(),
        .ignore = {},
        .on_changes = [&](std::vector<FsChange>&& c) { rec.take(std::move(c)); },
    });
    ASSERT_TRUE(watcher.ok()) << watcher.error();
    ASSERT_TRUE((*watcher)->wait_ready(10s));
    // A second root on the same instance loses its events in the same overflow.
    auto other_watcher = hub.watch({
        .root = other.path(),
        .ignore = {},
        .on_changes = [&](std::vector<FsChange>&& c) { other_rec.take(std::move(c)); },
    });
    ASSERT_TRUE(other_watcher.ok()) << other_watcher.error();
    ASSERT_TRUE((*other_watcher)->wait_ready(10s));

    {
        std::lock_guard lock(rec.mutex);
        rec.hold = true;
    }
    touch(t / "stall");
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(rec.mutex);
        return rec.held;
    }));
    // More events than the kernel keeps, while nobody reads.
    const long files = queue_limit + 2000;
    for (long i = 0; i < files; ++i) touch(t / ("f" + std::to_string(i)));
    write_file(t / "late/inside.txt", "");
    for (int i = 0; i < 100; ++i) touch(other / ("g" + std::to_string(i)));
    {
        std::lock_guard lock(rec.mutex);
        rec.hold = false;
    }
    rec.released.notify_all();

    // Every file made during the stall is reported, although the kernel dropped most events.
    EXPECT_TRUE(eventually(
        [&] {
            std::lock_guard lock(rec.mutex);
            return rec.changed.count(t / ("f" + std::to_string(files - 1))) > 0 &&
                   rec.changed.count(t / "late/inside.txt") > 0;
        },
        30s));
    {
        std::lock_guard lock(rec.mutex);
        long missing = 0;
        for (long i = 0; i < files; ++i)
            missing += rec.changed.count(t / ("f" + std::to_string(i))) == 0;
        EXPECT_EQ(missing, 0);
    }
    EXPECT_TRUE(eventually([&] {
        for (int i = 0; i < 100; ++i)
            if (!other_rec.has(other / ("g" + std::to_string(i)))) return false;
        return true;
    }));
    // The folder made during the stall is watched from then on.
    touch(t / "late/after.txt");
    EXPECT_TRUE(eventually([&] { return rec.has(t / "late/after.txt"); }));
}
