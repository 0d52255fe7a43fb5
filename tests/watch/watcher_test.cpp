// The watcher on real trees, as the page sees it: FsEvent records over a channel.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <vector>

#include "../test_tree.h"
#include "command/command.h"
#include "watch/commands.h"
#include "watch/watch.h"

using services_test::eventually;
using services_test::sh;
using services_test::TempDir;
using services_test::write_file;

namespace {

// The page's side of a channel: every event received, in order.
class Page : public std::enable_shared_from_this<Page> {
public:
    // The constructor is private, so a Page can only be had through this function and is held by a
    // shared_ptr from the start. channel() needs that: shared_from_this() throws on an object that
    // no shared_ptr owns. make_shared could not reach the private constructor, hence the plain
    // new.
    static std::shared_ptr<Page> make() { return std::shared_ptr<Page>(new Page); }

    // The sink keeps the page alive: a forwarder may outlive the test's own reference.
    command::ChannelPtr channel() {
        auto self = shared_from_this();
        // The sink runs on the sender's thread while the test reads, so it stores the event under
        // the lock. Its return value tells the sender whether the page still listens.
        return std::make_shared<command::Channel>(1, [self](command::ChannelPiece&& piece) {
            std::lock_guard lock(self->m_mutex);
            self->m_events.push_back(command::Json::parse(piece.data));
            return self->m_open;
        });
    }
    // Nothing is sent to the forwarder here. It learns of the close only from the sink's answer to
    // the next event, and that event is still stored.
    void close() {
        std::lock_guard lock(m_mutex);
        m_open = false;
    }
    // A test takes the count as a mark and passes it as `from`, so that events received earlier do
    // not satisfy a later wait.
    size_t count() {
        std::lock_guard lock(m_mutex);
        return m_events.size();
    }
    // Matches only an event whose paths are exactly this one path; an event naming two paths does
    // not count, even if this is one of them. The search starts at index `from`.
    bool saw(const std::string& kind, const std::string& path, size_t from = 0) {
        std::lock_guard lock(m_mutex);
        for (size_t i = from; i < m_events.size(); ++i)
            if (m_events[i]["kind"] == kind && m_events[i]["paths"] == command::Json::array({path}))
                return true;
        return false;
    }
    // Each try takes and releases the lock inside saw(), so the sink can add events between tries.
    bool wait_for(const std::string& kind, const std::string& path, size_t from = 0) {
        return eventually([&] { return saw(kind, path, from); });
    }
    // The path the create of `path` names as where it was renamed from; empty when it names
    // none, and "(no create)" when no create of `path` came.
    std::string moved_from(const std::string& path) {
        std::lock_guard lock(m_mutex);
        // The first create of the path decides, even when a later one names another source.
        for (const auto& e : m_events)
            if (e["kind"] == "create" && e["paths"] == command::Json::array({path}))
                return e.contains("movedFrom") ? e["movedFrom"].get<std::string>() : std::string();
        return "(no create)";
    }
    // Returns copies, so the caller can go through them without holding the lock.
    std::vector<std::string> paths() {
        std::lock_guard lock(m_mutex);
        std::vector<std::string> out;
        for (const auto& e : m_events)
            for (const auto& p : e["paths"]) out.push_back(p.get<std::string>());
        return out;
    }

private:
    Page() = default;
    std::mutex m_mutex;
    // Guarded by m_mutex, like m_open. Events are only ever appended, so an index taken from
    // count() stays valid.
    std::vector<command::Json> m_events;
    bool m_open = true;
};

// The first event proves the watcher's first scan is done (it reads events only after it).
void wait_until_watching(const TempDir& t, Page& page, const std::string& probe = "probe") {
    // The probe's name must be new to this page: a create already recorded for the same path would
    // end the wait at once and prove nothing.
    write_file(t / probe, "");
    // A failed ASSERT returns from this helper only. The calling test is marked as failed but runs
    // on.
    ASSERT_TRUE(page.wait_for("create", t / probe));
}

// This process's inotify instances and the kernel watches they hold, as /proc shows them.
struct InotifyUse {
    size_t instances = 0, watches = 0;
};
// Counts for the whole process, so the tests compare with a reading taken before they start
// instead of with fixed numbers.
InotifyUse inotify_use() {
    InotifyUse use;
    for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        // The link text of an inotify descriptor is "anon_inode:inotify". The error_code overload
        // makes a descriptor that was closed during the listing a skipped entry instead of an
        // exception.
        if (std::filesystem::read_symlink(fd.path(), ec) != "anon_inode:inotify" || ec) continue;
        ++use.instances;
        std::ifstream info("/proc/self/fdinfo/" + fd.path().filename().string());
        // The fdinfo file of an inotify descriptor has one line for each watch, and the comparison
        // adds 1 for such a line and 0 for others.
        for (std::string line; std::getline(info, line);) use.watches += line.starts_with("inotify wd:");
    }
    return use;
}

// /proc/self/task holds one folder per thread, the calling one included.
size_t thread_count() {
    size_t n = 0;
    for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task")) ++n;
    return n;
}

// Searches the whole path, the root's own part included, so `part` must not be a text that the
// temporary folder's name could hold.
bool any_path_contains(Page& page, const std::string& part) {
    for (const auto& p : page.paths())
        if (p.find(part) != std::string::npos) return true;
    return false;
}

}  // namespace

TEST(Watcher, ReportsCreateModifyRemoveAndRenameOfAFile) {
    TempDir t;
    platform::InotifyHub hub;
    auto page = Page::make();
    // The hub is declared before the watcher in these tests, so the watcher is destroyed first,
    // while the hub it was started on still exists.
    auto watcher = watch::start_watcher(hub, t.path(), page->channel());
    ASSERT_TRUE(watcher.ok()) << watcher.error();
    wait_until_watching(t, *page);

    write_file(t / "a.txt", "one");
    EXPECT_TRUE(page->wait_for("create", t / "a.txt"));
    // Taken once the create has arrived, so a modify event that came before this point cannot pass
    // for the one caused by the append.
    size_t mark = page->count();
    sh("echo more >> a.txt", t.path());
    EXPECT_TRUE(page->wait_for("modify", t / "a.txt", mark));
    // A rename within the root is reported as two events: a remove of the old path and a create of
    // the new one.
    ASSERT_EQ(::rename((t / "a.txt").c_str(), (t / "b.txt").c_str()), 0);
    EXPECT_TRUE(page->wait_for("remove", t / "a.txt"));
    EXPECT_TRUE(page->wait_for("create", t / "b.txt"));
    ASSERT_EQ(::unlink((t / "b.txt").c_str()), 0);
    EXPECT_TRUE(page->wait_for("remove", t / "b.txt"));
}

// Each row gets its own tree, hub and page. The setup runs before the watch starts, so that only
// the move itself is under test, and moved_from() then reads the source named by the create.
TEST(Watcher, ARenameWithinTheRootNamesWhereItCameFrom) {
    struct Case {
        std::string_view name;
        std::string setup;  // run in the root before the watch
        std::string move;   // run in the root; "$OUT" is a folder outside it
        std::string to;     // the created path, below the root
        std::string from;   // what its create names, below the root; empty for none
    };
    const Case cases[] = {
        {"a file renamed in its folder", "echo a > a.txt", "mv a.txt b.txt", "b.txt", "a.txt"},
        {"a file moved to another folder", "mkdir -p src lib && echo a > src/walk.rs", "mv src/walk.rs lib/walk.rs",
         "lib/walk.rs", "src/walk.rs"},
        {"git mv of a tracked file",
         "git init -q && echo a > walk.rs && git add walk.rs && git -c user.name=t -c user.email=t@t.invalid commit -qm a",
         "git mv walk.rs walker.rs", "walker.rs", "walk.rs"},
        {"a folder renamed", "mkdir -p d/inner && echo a > d/inner/x", "mv d e", "e", "d"},
        // Whatever was renamed in from outside, or from a name that is never reported (an
        // editor's temporary file saved over the file), only appears.
        {"a file moved in from outside", "echo a > \"$OUT/in.txt\"", "mv \"$OUT/in.txt\" in.txt", "in.txt", ""},
        {"a temporary file renamed over another", "echo a > f.txt && echo b > f.txt.tmp", "mv f.txt.tmp f.txt", "f.txt",
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir t, outside;
        // Put before both scripts, so that "$OUT" has the same value in each. The single quotes
        // keep the path one word.
        const std::string out = "OUT='" + outside.path() + "'; ";
        sh(out + c.setup, t.path());
        platform::InotifyHub hub;
        auto page = Page::make();
        auto watcher = watch::start_watcher(hub, t.path(), page->channel());
        ASSERT_TRUE(watcher.ok()) << watcher.error();
        wait_until_watching(t, *page);
        sh(out + c.move, t.path());
        ASSERT_TRUE(page->wait_for("create", t / c.to));
        // Three outcomes stay apart here: a source path, an empty string for a create that names
        // none, and "(no create)", which equals neither expected value.
        EXPECT_EQ(page->moved_from(t / c.to), c.from.empty() ? "" : t / c.from);
        // Uses saw() and not wait_for(): the remove has to come before the create, so it must be
        // recorded by now.
        if (!c.from.empty()) EXPECT_TRUE(page->saw("remove", t / c.from));
    }
}

// A move to an unwatched folder gives the watcher only the first half of a rename. It must report
// the remove without the second half, and must not keep the first half to pair with some later
// rename.
TEST(Watcher, AFileMovedOutOfTheRootIsOnlyRemoved) {
    TempDir t, outside;
    write_file(t / "walk.rs", "a");
    platform::InotifyHub hub;
    auto page = Page::make();
    auto watcher = watch::start_watcher(hub, t.path(), page->channel());
    ASSERT_TRUE(watcher.ok()) << watcher.error();
    wait_until_watching(t, *page);
    // rename() works only within one file system, so both temporary folders must lie on the same
    // one.
    ASSERT_EQ(::rename((t / "walk.rs").c_str(), (outside / "walk.rs").c_str()), 0);
    EXPECT_TRUE(page->wait_for("remove", t / "walk.rs"));
    // A later rename in the root is not taken for its second half.
    write_file(t / "x.txt", "x");
    // Had the half left over from walk.rs been paired with this rename, the create of y.txt would
    // name walk.rs as its source.
    ASSERT_EQ(::rename((t / "x.txt").c_str(), (t / "y.txt").c_str()), 0);
    ASSERT_TRUE(page->wait_for("create", t / "y.txt"));
    EXPECT_EQ(page->moved_from(t / "y.txt"), t / "x.txt");
    EXPECT_FALSE(any_path_contains(*page, outside.path()));
}

TEST(Watcher, NewFolderTreesAreWatchedAndWhatTheyHoldIsReported) {
    TempDir t;
    platform::InotifyHub hub;
    // Made before the watcher starts, so watches on these two folders can only come from the first
    // scan.
    write_file(t / "old/deeper/keep.txt", "");
    auto page = Page::make();
    auto watcher = watch::start_watcher(hub, t.path(), page->channel());
    ASSERT_TRUE(watcher.ok()) << watcher.error();
    wait_until_watching(t, *page);

    // Made faster than the watcher can add watches: the scan of each new folder finds the rest.
    sh("mkdir -p a/b/c && touch a/b/c/f", t.path());
    // Waits for the deepest entry. The create of a folder comes before those of what it holds, so
    // the check of a/b/c after it needs no wait.
    EXPECT_TRUE(page->wait_for("create", t / "a/b/c/f"));
    EXPECT_TRUE(page->saw("create", t / "a/b/c"));
    // Folders that existed before the watch are watched too.
    write_file(t / "old/deeper/new.txt", "");
    EXPECT_TRUE(page->wait_for("create", t / "old/deeper/new.txt"));
    // And a folder made later keeps reporting.
    write_file(t / "a/b/c/g", "");
    EXPECT_TRUE(page->wait_for("create", t / "a/b/c/g"));
}

TEST(Watcher, RenamedFoldersAreFollowedAndFoldersMovedOutAreDropped) {
    TempDir t, outside;
    platform::InotifyHub hub;
    auto page = Page::make();
    auto watcher = watch::start_watcher(hub, t.path(), page->channel());
    ASSERT_TRUE(watcher.ok()) << watcher.error();
    // No probe first: the folders are made while the first scan may still be running, and the
    // create of the file must come all the same.
    write_file(t / "d/inner/x", "");
    EXPECT_TRUE(page->wait_for("create", t / "d/inner/x"));

    ASSERT_EQ(::rename((t / "d").c_str(), (t / "e").c_str()), 0);
    EXPECT_TRUE(page->wait_for("remove", t / "d"));
    EXPECT_TRUE(page->wait_for("create", t / "e"));
    // An inotify watch belongs to the folder and not to its path. The watch on `inner` was set
    // while it was d/inner, so the watcher has to have changed the stored path for this event to
    // read e/inner/y.
    write_file(t / "e/inner/y", "");
    EXPECT_TRUE(page->wait_for("create", t / "e/inner/y"));

    // The kernel watches go along with the moved folder. Unless the watcher drops them, changes
    // made outside the root would still be reported, under the old e/ paths.
    ASSERT_EQ(::rename((t / "e").c_str(), (outside / "e").c_str()), 0);
    EXPECT_TRUE(page->wait_for("remove", t / "e"));
    write_file(outside / "e/inner/gone", "");
    // Written after "gone", so once its create has arrived, an event for "gone" would have arrived
    // too. That makes the check for absence below meaningful without a fixed delay.
    write_file(t / "sentinel", "");
    EXPECT_TRUE(page->wait_for("create", t / "sentinel"));
    EXPECT_FALSE(any_path_contains(*page, "gone"));
}

TEST(Watcher, NoiseNeverReachesThePage) {
    TempDir t;
    platform::InotifyHub hub;
    auto page = Page::make();
    auto watcher = watch::start_watcher(hub, t.path(), page->channel());
    ASSERT_TRUE(watcher.ok()) << watcher.error();
    wait_until_watching(t, *page);

    // One shell runs it all in order and touches "done" last, so the create of "done" marks the
    // point by which events for the noisy paths would have been seen. distro.txt and src are there
    // to show that ordinary names among them do get through.
    sh("mkdir -p node_modules/pkg .git/kivo/release-runs-v1/wt build src && "
       "touch node_modules/pkg/i.js .git/HEAD .git/kivo/release-runs-v1/wt/f build/o src/x~ "
       "src/.a.kivo-tmp src/.kivo-tmp-1 src/f.swp distro.txt && echo x >> node_modules/pkg/i.js && "
       "touch done",
       t.path());
    ASSERT_TRUE(page->wait_for("create", t / "done"));
    EXPECT_TRUE(page->saw("create", t / "distro.txt"));
    EXPECT_TRUE(page->saw("create", t / "src"));
    for (const char* noise : {"node_modules", "/.git", "/build", "x~", "kivo-tmp", ".swp"}) {
        SCOPED_TRACE(noise);
        EXPECT_FALSE(any_path_contains(*page, noise));
    }
}

TEST(Watcher, RootBelowANoiseFolderStillReports) {
    TempDir t;
    platform::InotifyHub hub;
    // Makes the root itself, which must exist before the watcher starts. Its path goes through
    // "build", which is noise only when it lies below the root.
    write_file(t / "build/project/keep", "");
    auto page = Page::make();
    auto watcher = watch::start_watcher(hub, t / "build/project", page->channel());
    ASSERT_TRUE(watcher.ok()) << watcher.error();
    write_file(t / "build/project/file.txt", "");
    EXPECT_TRUE(page->wait_for("create", t / "build/project/file.txt"));
}

TEST(Watcher, UnwatchStopsEventsAndWatchingAgainReplaces) {
    TempDir t;
    // Owns the hub and the watchers started through watch_workspace, which it keeps by the text of
    // their root.
    watch::WatchState state;
    auto first = Page::make(), second = Page::make(), witness = Page::make();
    // The test keeps its own reference so that it can read the use count: when that falls to 1,
    // the forwarder has let go of the channel and ended.
    auto first_channel = first->channel();
    ASSERT_TRUE(watch::watch_workspace(state, t.path(), first_channel).ok());
    wait_until_watching(t, *first, "probe1");

    // The same root text again: one watcher, and the first forwarder ends.
    ASSERT_TRUE(watch::watch_workspace(state, t.path(), second->channel()).ok());
    // Replacing and not adding: a second entry for the same root would make this 2 and would send
    // each event to both pages.
    EXPECT_EQ(state.size(), 1u);
    EXPECT_TRUE(eventually([&] { return first_channel.use_count() == 1; }));
    wait_until_watching(t, *second, "probe2");
    // By now the second page has received probe2 and the first forwarder is gone, so nothing can
    // bring the event to the first page later.
    EXPECT_FALSE(first->saw("create", t / "probe2"));

    // An independent watcher shows when an event would have arrived.
    auto independent = watch::start_watcher(state.hub(), t.path(), witness->channel());
    ASSERT_TRUE(independent.ok());
    wait_until_watching(t, *witness, "probe3");
    // Shares its folder with the independent watcher, so this must end only the second page's
    // events and leave the kernel watch in place for the witness.
    watch::unwatch_workspace(state, t.path());
    EXPECT_EQ(state.size(), 0u);
    write_file(t / "after.txt", "");
    EXPECT_TRUE(witness->wait_for("create", t / "after.txt"));
    EXPECT_FALSE(second->saw("create", t / "after.txt"));
    // Unwatching what is not watched does nothing.
    watch::unwatch_workspace(state, t / "never");
}

TEST(Watcher, RootsThatCannotBeWatchedAnswerTheOsText) {
    TempDir t;
    write_file(t / "file", "");
    watch::WatchState state;
    auto page = Page::make();
    // The error is the result of the call itself, not an event on the channel: the root is checked
    // before watch_workspace returns.
    auto missing = watch::watch_workspace(state, t / "missing", page->channel());
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
    auto file = watch::watch_workspace(state, t / "file", page->channel());
    ASSERT_FALSE(file.ok());
    EXPECT_EQ(file.error(), "Not a directory (os error 20)");
    // A refused root leaves no entry behind, so there is nothing to unwatch after an error.
    EXPECT_EQ(state.size(), 0u);
}

TEST(Watcher, ForwarderEndsWhenThePageIsGone) {
    TempDir t;
    platform::InotifyHub hub;
    auto page = Page::make();
    // Closed before the watcher starts, so the very first event sent gets the answer false.
    page->close();
    auto channel = page->channel();
    auto watcher = watch::start_watcher(hub, t.path(), channel);
    ASSERT_TRUE(watcher.ok());
    // Some event is needed: the forwarder finds out that the page is gone only by sending one.
    write_file(t / "x", "");
    // The watcher is still alive here, so the forwarder must have ended by itself and not because
    // its watcher was stopped.
    EXPECT_TRUE(eventually([&] { return channel.use_count() == 1; }));
}

TEST(WatchCommands, WatchAndUnwatchThroughTheTable) {
    TempDir t;
    watch::WatchState state;
    command::CommandRegistry registry;
    watch::register_commands(registry, state);
    auto page = Page::make();
    auto channel = page->channel();
    // Gives the same channel for whatever id it is asked, so the ids 7 and 8 below need not match
    // anything.
    command::ChannelFactory factory = [channel](uint64_t) { return channel; };

    const command::Command* watch_cmd = registry.find("watch_workspace");
    const command::Command* unwatch_cmd = registry.find("unwatch_workspace");
    ASSERT_TRUE(watch_cmd && unwatch_cmd);
    EXPECT_EQ(watch_cmd->runs_on, command::RunsOn::main);
    EXPECT_EQ(unwatch_cmd->runs_on, command::RunsOn::main);

    // A channel travels in the arguments as an object holding its id under "__kivoChannel"; the
    // handler turns it into a real channel through the factory.
    command::Json args = {{"root", t.path()}, {"onEvent", {{"__kivoChannel", 7}}}};
    auto watched = watch_cmd->handler(command::Args("watch_workspace", args, &factory));
    ASSERT_TRUE(watched.ok()) << watched.error();
    EXPECT_TRUE(watched->is_null());
    wait_until_watching(t, *page);

    command::Json missing = {{"root", t / "missing"}, {"onEvent", {{"__kivoChannel", 8}}}};
    auto refused = watch_cmd->handler(command::Args("watch_workspace", missing, &factory));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "No such file or directory (os error 2)");

    command::Json unwatch = {{"root", t.path()}};
    // No factory is passed, since unwatch_workspace takes only the root.
    auto unwatched = unwatch_cmd->handler(command::Args("unwatch_workspace", unwatch));
    ASSERT_TRUE(unwatched.ok());
    EXPECT_TRUE(unwatched->is_null());
    EXPECT_EQ(state.size(), 0u);
}

TEST(Watcher, TwoHundredRootsShareOneInotifyInstance) {
    // More roots than one user may have inotify instances (128 by default, across all programs).
    constexpr size_t kRoots = 200;
    TempDir t;
    auto root = [&](size_t i) { return t / ("p" + std::to_string(i)); };
    // Read before the state exists, as the base for the differences below.
    const InotifyUse before = inotify_use();
    const size_t threads_before = thread_count();
    {
        // The inner block ends the state before the last check, which expects its inotify instance
        // to be closed.
        watch::WatchState state;
        std::vector<std::shared_ptr<Page>> pages;
        for (size_t i = 0; i < kRoots; ++i) {
            // Makes the root and one folder in it, so each root needs two watches: 400 for 200
            // roots.
            write_file(root(i) + "/sub/keep", "");
            pages.push_back(Page::make());
            auto watched = watch::watch_workspace(state, root(i), pages.back()->channel());
            ASSERT_TRUE(watched.ok()) << "root " << i << ": " << watched.error();
        }
        EXPECT_EQ(state.hub().roots(), kRoots);
        // One instance more than before, however many roots there are. With one instance per root
        // this would be 200 more.
        EXPECT_EQ(inotify_use().instances, before.instances + 1);
        // One reader thread for all, and each root's forwarder.
        EXPECT_LE(thread_count(), threads_before + 1 + kRoots);
        // Two folders a root, each watched once.
        EXPECT_TRUE(eventually([&] { return inotify_use().watches == before.watches + 2 * kRoots; }));

        // Each root reports its own changes, to its own page.
        for (size_t i : {0, 126, 127, 128, 199}) {
            SCOPED_TRACE(i);
            write_file(root(i) + "/sub/new.txt", "");
            EXPECT_TRUE(pages[i]->wait_for("create", root(i) + "/sub/new.txt"));
        }
        // Root 1 is not among those written to, so any new.txt on its page would be another root's
        // event.
        EXPECT_FALSE(any_path_contains(*pages[1], "new.txt"));

        // Unwatching one root gives up its watches and nobody else's.
        watch::unwatch_workspace(state, root(128));
        EXPECT_EQ(state.hub().roots(), kRoots - 1);
        // Read without waiting: the two watches must be gone by the time unwatch_workspace
        // returns, which leaves 398 of the 400.
        EXPECT_EQ(inotify_use().watches, before.watches + 2 * kRoots - 2);
        // Written before the file in root 129. Both roots are read through one instance, so the
        // create from 129 shows that one from 128 would have been read before it.
        write_file(root(128) + "/sub/after.txt", "");
        write_file(root(129) + "/sub/after.txt", "");
        EXPECT_TRUE(pages[129]->wait_for("create", root(129) + "/sub/after.txt"));
        EXPECT_FALSE(pages[128]->saw("create", root(128) + "/sub/after.txt"));
    }
    EXPECT_EQ(inotify_use().instances, before.instances);
}

TEST(Watcher, NestedRootsShareTheirFoldersUntilBothLetGo) {
    TempDir t;
    write_file(t / "inner/deep/keep", "");
    // The three folders are the outer root, inner and inner/deep. Counted for each root alone they
    // would be 3 + 2 = 5 watches, but one inotify instance holds a single watch per folder, so the
    // expected rise is 3.
    const InotifyUse before = inotify_use();
    watch::WatchState state;
    auto outer = Page::make(), inner = Page::make();
    ASSERT_TRUE(watch::watch_workspace(state, t.path(), outer->channel()).ok());
    ASSERT_TRUE(watch::watch_workspace(state, t / "inner", inner->channel()).ok());
    wait_until_watching(t, *outer, "probe-outer");
    // Each page gets its own probe, since the two first scans end independently and both must be
    // done before both.txt is made.
    write_file(t / "inner/probe-inner", "");
    ASSERT_TRUE(inner->wait_for("create", t / "inner/probe-inner"));
    write_file(t / "inner/deep/both.txt", "");
    EXPECT_TRUE(outer->wait_for("create", t / "inner/deep/both.txt"));
    EXPECT_TRUE(inner->wait_for("create", t / "inner/deep/both.txt"));
    // Three folders, two of them held by both roots, each watched once.
    EXPECT_TRUE(eventually([&] { return inotify_use().watches == before.watches + 3; }));

    watch::unwatch_workspace(state, t.path());
    // Only the outer folder itself is given up. The other two are still held by the inner root,
    // and removing their watches would silence it.
    EXPECT_EQ(inotify_use().watches, before.watches + 2);
    write_file(t / "inner/deep/later.txt", "");
    EXPECT_TRUE(inner->wait_for("create", t / "inner/deep/later.txt"));
    EXPECT_FALSE(outer->saw("create", t / "inner/deep/later.txt"));
    watch::unwatch_workspace(state, t / "inner");
    // Back to the start while the state is still alive: the last holder of a folder gives up its
    // watch on unwatching, not at destruction.
    EXPECT_EQ(inotify_use().watches, before.watches);
}
