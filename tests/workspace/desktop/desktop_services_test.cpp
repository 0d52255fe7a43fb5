// Trash, default applications, the file manager and the clipboard checks. The desktop pieces run
// for real against a private home: the Trash in a temporary data folder, a test application
// registered as the default for folders and text, and a file manager on a private session bus.
#include "workspace/desktop/desktop_services.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <thread>

#include "../../test_tree.h"
#include "command/command.h"
#include "workspace/desktop/commands.h"

using services_test::eventually;
using services_test::read_file;
using services_test::TempDir;
using services_test::write_file;

namespace {

// The private home, set up before GLib reads any of its folders (it reads them once).
class DesktopHome : public ::testing::Environment {
public:
    // Set during static initialisation, so the tests and helpers can reach the folders and the bus
    // address through it.
    static DesktopHome* instance;

    void SetUp() override {
        m_home = std::make_unique<TempDir>();
        home = m_home->path();
        ::setenv("HOME", home.c_str(), 1);
        ::setenv("XDG_DATA_HOME", (home + "/.local/share").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
        ::setenv("XDG_CACHE_HOME", (home + "/.cache").c_str(), 1);
        ::setenv("GIO_USE_VFS", "local", 1);
        opened_log = home + "/opened.log";
        // Stands in for an application: it appends each argument to the log on a line of its own.
        // A test can then search for a path followed by a newline and not match a longer path by
        // accident.
        write_file(home + "/opener.sh",
                   "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\" >> '" + opened_log + "'; done\n");
        ::chmod((home + "/opener.sh").c_str(), 0755);
        // The %F in the Exec line is replaced by the plain paths of the opened files, which is why
        // the tests look for paths and not for URIs in the log.
        write_file(home + "/.local/share/applications/kivo-test-opener.desktop",
                   "[Desktop Entry]\nType=Application\nName=Opener\nExec=" + home +
                       "/opener.sh %F\nMimeType=inode/directory;text/plain;\n");
        // Being able to open a type is not the same as being its default, so the application is
        // also named as the default for both types.
        write_file(home + "/.config/mimeapps.list",
                   "[Default Applications]\ninode/directory=kivo-test-opener.desktop\n"
                   "text/plain=kivo-test-opener.desktop\n");
        start_bus();
    }
    void TearDown() override {
        // Without a bus the process id is -1, and kill with -1 would signal every process this
        // user may signal. The daemon is ended and reaped before its home folder goes away.
        if (m_bus_pid > 0) {
            ::kill(m_bus_pid, SIGTERM);
            ::waitpid(m_bus_pid, nullptr, 0);
        }
        m_home.reset();
    }

    bool has_bus() const { return m_bus_pid > 0; }
    std::string home, opened_log, bus_address;

private:
    // A session bus of our own, so the tests never reach the desktop of whoever runs them.
    void start_bus() {
        ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/kivo-test-bus", 1);
        int fds[2];
        // Each early return from here on leaves the address at the nonexistent socket set above,
        // so a missing or failing daemon cannot lead the tests to a real session bus.
        if (::access("/usr/bin/dbus-daemon", X_OK) != 0 || ::pipe(fds) != 0) return;
        pid_t pid = ::fork();
        // The child makes the pipe its standard output, where the daemon is told to print its
        // address. If the daemon cannot be started, the child exits at once and the parent reads
        // an empty line.
        if (pid == 0) {
            ::dup2(fds[1], 1);
            ::execl("/usr/bin/dbus-daemon", "dbus-daemon", "--session", "--nofork",
                    "--print-address=1", nullptr);
            ::_exit(127);
        }
        ::close(fds[1]);
        // The parent has closed its own writing end by now. Otherwise the read below would wait
        // forever when the child dies without printing anything, because the pipe would never
        // report its end.
        std::string line;
        char c;
        while (::read(fds[0], &c, 1) == 1 && c != '\n') line += c;
        ::close(fds[0]);
        // Checked only here so that a failed fork still gets both ends of the pipe closed. The
        // read loop ends at once in that case, since nobody holds the writing end.
        if (pid < 0) return;
        // No address means that the daemon did not start or gave up, so the child is reaped and
        // the bus counts as absent.
        if (line.empty()) {
            ::waitpid(pid, nullptr, 0);
            return;
        }
        // Stored only once the address is known, so has_bus() also promises that bus_address can
        // be used.
        m_bus_pid = pid;
        bus_address = line;
        ::setenv("DBUS_SESSION_BUS_ADDRESS", line.c_str(), 1);
    }

    std::unique_ptr<TempDir> m_home;
    pid_t m_bus_pid = -1;
};
// Registers the environment before main runs. The test framework then owns the object, calls SetUp
// before the first test and TearDown after the last, and deletes it.
DesktopHome* DesktopHome::instance =
    static_cast<DesktopHome*>(::testing::AddGlobalTestEnvironment(new DesktopHome));

// The log grows over the whole run, so a test searches it for its own path and does not compare
// the full text.
std::string opened() {
    return read_file(DesktopHome::instance->opened_log);
}

// A file manager on the private bus that records the items it was asked to show.
class FakeFileManager {
public:
    FakeFileManager() {
        // The thread starts in the constructor body and not in the initialiser list, because the
        // mutex, the condition variable and the state it uses are declared after m_thread and
        // would not exist yet.
        m_thread = std::thread([this] { run(); });
        std::unique_lock lock(m_mutex);
        // Waits for either outcome. A test that called the file manager too early would find
        // nobody owning the name and take the fallback instead.
        m_cv.wait(lock, [&] { return m_state != State::starting; });
    }
    ~FakeFileManager() {
        if (m_loop) g_main_loop_quit(m_loop);
        m_thread.join();
    }
    bool running() {
        std::lock_guard lock(m_mutex);
        return m_state == State::running;
    }
    std::vector<std::string> shown() {
        std::lock_guard lock(m_mutex);
        return m_shown;
    }

private:
    enum class State { starting, running, failed };

    void run() {
        GMainContext* context = g_main_context_new();
        // Calls to a registered object are delivered on the context that was the thread's default
        // at registration. Pushing this one first brings them to the loop of this thread.
        g_main_context_push_thread_default(context);
        m_loop = g_main_loop_new(context, FALSE);
        // Opens a connection of its own to the private bus. The flags make it log in as a client
        // and greet the bus daemon, without which it could not own a name.
        GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
            DesktopHome::instance->bus_address.c_str(),
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(
            "<node><interface name='org.freedesktop.FileManager1'><method name='ShowItems'>"
            "<arg type='as' name='uris' direction='in'/><arg type='s' name='startup' "
            "direction='in'/>"
            "</method></interface></node>",
            nullptr);
        static const GDBusInterfaceVTable vtable = {
            [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
               GVariant* params, GDBusMethodInvocation* invocation, gpointer self) {
                // The callback captures nothing, since it has to be a plain function pointer, so
                // the object arrives through the user data given at registration.
                auto* fm = static_cast<FakeFileManager*>(self);
                GVariantIter* iter;
                const gchar* startup;
                // The iterator is allocated here and has to be freed below, while the string is
                // only borrowed from the parameters.
                g_variant_get(params, "(as&s)", &iter, &startup);
                const gchar* uri;
                // The items are stored before the reply goes out, so a caller that waits for the
                // reply finds them in shown() at once.
                std::lock_guard lock(fm->m_mutex);
                while (g_variant_iter_next(iter, "&s", &uri)) fm->m_shown.push_back(uri);
                g_variant_iter_free(iter);
                g_dbus_method_invocation_return_value(invocation, nullptr);
            },
            nullptr,
            nullptr,
            {}};
        // The object is registered before the name is requested: as soon as the name is owned a
        // call may arrive, and it has to find the object there.
        bool ok = bus && g_dbus_connection_register_object(bus, "/org/freedesktop/FileManager1",
                                                           info->interfaces[0], &vtable, this,
                                                           nullptr, nullptr) > 0;
        if (ok) {
            // Asks the bus daemon for the well-known name and waits at most 5000 milliseconds for
            // its answer.
            GVariant* reply = g_dbus_connection_call_sync(
                bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                "RequestName", g_variant_new("(su)", "org.freedesktop.FileManager1", 4u), nullptr,
                G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
            ok = reply != nullptr;
            if (reply) g_variant_unref(reply);
        }
        {
            // The state changes under the lock, so the constructor cannot test it and then miss
            // the notification before it starts to wait.
            std::lock_guard lock(m_mutex);
            m_state = ok ? State::running : State::failed;
        }
        m_cv.notify_all();
        // Blocks here and serves calls until the destructor ends the loop. After a failed start it
        // is skipped and the thread goes straight to the clean-up.
        if (ok) g_main_loop_run(m_loop);
        if (bus) {
            // Closing the connection also gives up the name, so a later test meets a bus without a
            // file manager.
            g_dbus_connection_close_sync(bus, nullptr, nullptr);
            g_object_unref(bus);
        }
        g_dbus_node_info_unref(info);
        g_main_context_pop_thread_default(context);
        g_main_loop_unref(m_loop);
        g_main_context_unref(context);
    }

    std::thread m_thread;
    GMainLoop* m_loop = nullptr;
    // Guards m_state and m_shown, which the loop's thread writes and the test thread reads.
    std::mutex m_mutex;
    std::condition_variable m_cv;
    State m_state = State::starting;
    std::vector<std::string> m_shown;
};

// Lets GLib do the escaping, so that `shown file.txt` becomes `shown%20file.txt`. The text is
// copied into a std::string before GLib's own buffer is freed.
std::string file_uri(const std::string& path) {
    GFile* file = g_file_new_for_path(path.c_str());
    gchar* uri = g_file_get_uri(file);
    std::string out = uri;
    g_free(uri);
    g_object_unref(file);
    return out;
}

}  // namespace

TEST(Trash, EntryGoesToTheTrashWithItsInfoFile) {
    const std::string home = DesktopHome::instance->home;
    // The project lives in the home so that it shares the home Trash's file system.
    std::string root = home + "/project";
    write_file(root + "/sub/a file.txt", "content");
    ASSERT_TRUE(workspace::trash_entry_blocking(root + "/sub/a file.txt", root).ok());
    std::string trash = home + "/.local/share/Trash";
    EXPECT_FALSE(services_test::exists_no_follow(root + "/sub/a file.txt"));
    EXPECT_EQ(read_file(trash + "/files/a file.txt"), "content");
    std::string info = read_file(trash + "/info/a file.txt.trashinfo");
    EXPECT_NE(info.find("[Trash Info]"), std::string::npos);
    // The information file holds the absolute path in escaped form, with the space as %20, while
    // the file in the Trash keeps its plain name.
    EXPECT_NE(info.find("Path=" + root + "/sub/a%20file.txt"), std::string::npos) << info;
    EXPECT_NE(info.find("DeletionDate="), std::string::npos);

    // A link is trashed itself; what it points to stays.
    write_file(root + "/target.txt", "kept");
    ASSERT_EQ(::symlink("target.txt", (root + "/link").c_str()), 0);
    ASSERT_TRUE(workspace::trash_entry_blocking(root + "/link", root).ok());
    EXPECT_EQ(read_file(root + "/target.txt"), "kept");
    struct stat st;
    // Uses lstat because the relative link no longer resolves inside the Trash: target.txt stayed
    // in the project, so stat would fail here.
    ASSERT_EQ(::lstat((trash + "/files/link").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
}

TEST(Trash, ErrorsKeepTheirCodes) {
    const std::string root = DesktopHome::instance->home + "/project2";
    write_file(root + "/keep.txt", "x");
    // The root itself is refused like a path outside it: only entries below the root may be
    // trashed.
    auto outside = workspace::trash_entry_blocking(root, root);
    ASSERT_FALSE(outside.ok());
    EXPECT_EQ(outside.error(), "outside-workspace");
    // A missing parent folder gives the plain system error. In the next case the parent exists and
    // only the entry is missing, which is reported as a failure of the Trash step.
    auto no_parent = workspace::trash_entry_blocking(root + "/missing/x", root);
    ASSERT_FALSE(no_parent.ok());
    EXPECT_EQ(no_parent.error(), "No such file or directory (os error 2)");
    auto no_name = workspace::trash_entry_blocking(root + "/missing.txt", root);
    ASSERT_FALSE(no_name.ok());
    EXPECT_TRUE(no_name.error().starts_with("trash-failed: ")) << no_name.error();
    // The prefix `trash-failed: ` has 14 characters, so anything longer means that a reason
    // follows it.
    EXPECT_GT(no_name.error().size(), 14u);
    EXPECT_EQ(read_file(root + "/keep.txt"), "x");
}

// Two entries of one name both go, the second under the next free name; an entry on another
// file system goes to the Trash at the top of that file system, which names it relative to it.
TEST(Trash, NamesInTheTrashNeverReplaceAndEachFileSystemHasItsTrash) {
    const std::string home = DesktopHome::instance->home;
    const std::string root = home + "/project3";
    const std::string trash = home + "/.local/share/Trash";
    write_file(root + "/a/same.txt", "first");
    write_file(root + "/b/same.txt", "second");
    ASSERT_TRUE(workspace::trash_entry_blocking(root + "/a/same.txt", root).ok());
    ASSERT_TRUE(workspace::trash_entry_blocking(root + "/b/same.txt", root).ok());
    EXPECT_EQ(read_file(trash + "/files/same.txt"), "first");
    // The number goes after the whole name, behind the extension, and the information file is
    // named to match.
    EXPECT_EQ(read_file(trash + "/files/same.txt.2"), "second");
    EXPECT_NE(
        read_file(trash + "/info/same.txt.2.trashinfo").find("Path=" + root + "/b/same.txt\n"),
        std::string::npos);

    struct stat shm, here;
    // The first half of the test has already been checked when this skips. On one shared file
    // system the entry would go to the home Trash and the rest would not apply.
    if (::stat("/dev/shm", &shm) != 0 || ::stat(home.c_str(), &here) != 0 ||
        shm.st_dev == here.st_dev)
        GTEST_SKIP() << "no second file system at /dev/shm";
    test_support::TempDir other("kivo-trash-", "/dev/shm");
    write_file(other / "p/far.txt", "far");
    ASSERT_TRUE(workspace::trash_entry_blocking(other / "p/far.txt", other / "p").ok());
    const std::string top_trash = "/dev/shm/.Trash-" + std::to_string(::geteuid());
    // The path as seen from the top of that file system: `/dev/shm/x/p/far.txt` becomes
    // `x/p/far.txt`.
    const std::string name = other.path().substr(std::string("/dev/shm/").size()) + "/p/far.txt";
    EXPECT_FALSE(services_test::exists_no_follow(other / "p/far.txt"));
    std::string info;
    // This Trash is outside the private home and may already hold a far.txt, so the entry may have
    // been given another name. It is found by the path in its information file, which holds the
    // unique temporary folder.
    for (const auto& e : std::filesystem::directory_iterator(top_trash + "/info")) {
        std::string text = read_file(e.path().string());
        if (text.find("Path=" + name + "\n") != std::string::npos)
            info = e.path().filename().string();
    }
    ASSERT_FALSE(info.empty()) << "no information file names " << name;
    // Cuts off the 10 characters of `.trashinfo`, which leaves the name used under files.
    const std::string trashed = top_trash + "/files/" + info.substr(0, info.size() - 10);
    EXPECT_EQ(read_file(trashed), "far");
    // Removes just the two files of this test, because the folder may hold things that belong to
    // the user running it.
    std::filesystem::remove(trashed);
    std::filesystem::remove(top_trash + "/info/" + info);
}

// A folder of the project swapped for a link to a folder outside, again and again while its
// files are moved to the Trash: what reaches the Trash is the project's, never a file outside.
TEST(Trash, AFolderSwappedForALinkNeverSendsAFileOutsideToTheTrash) {
    const std::string home = DesktopHome::instance->home;
    const std::string root = home + "/swapped";
    const std::string outside = home + "/outside";
    constexpr int kFiles = 400;
    // Both folders hold the same names with different contents, so the text alone tells which side
    // a trashed file came from.
    for (int i = 0; i < kFiles; ++i) {
        write_file(root + "/sub/s" + std::to_string(i) + ".txt", "inside");
        write_file(outside + "/s" + std::to_string(i) + ".txt", "outside");
    }
    std::atomic<bool> stop{false};
    std::thread swapper([&] {
        const std::string sub = root + "/sub", aside = root + "/sub.real";
        // One round moves the real folder aside, puts a link to the outside folder in its place,
        // removes the link and moves the folder back. The yields give the other thread a chance to
        // run in both states.
        while (!stop.load()) {
            if (::rename(sub.c_str(), aside.c_str()) != 0) return;
            if (::symlink(outside.c_str(), sub.c_str()) == 0) {
                std::this_thread::yield();
                ::unlink(sub.c_str());
            }
            if (::rename(aside.c_str(), sub.c_str()) != 0) return;
            std::this_thread::yield();
        }
    });
    int trashed = 0;
    // A call may fail while the folder is away or is a link, and that is allowed. Only the
    // successes are counted, to be compared with what is in the Trash.
    for (int i = 0; i < kFiles; ++i)
        trashed +=
            workspace::trash_entry_blocking(root + "/sub/s" + std::to_string(i) + ".txt", root)
                .ok();
    stop = true;
    // The swapping has to be over before anything is checked, or the checks would race with it.
    swapper.join();
    for (int i = 0; i < kFiles; ++i)
        ASSERT_TRUE(services_test::exists_no_follow(outside + "/s" + std::to_string(i) + ".txt"))
            << i;
    const std::string trash = home + "/.local/share/Trash";
    int inside = 0;
    for (int i = 0; i < kFiles; ++i) {
        const std::string in_trash = trash + "/files/s" + std::to_string(i) + ".txt";
        // Files whose move failed are not in the Trash. The others can be looked up under their
        // own names, since no other test uses these.
        if (!services_test::exists_no_follow(in_trash)) continue;
        EXPECT_EQ(read_file(in_trash), "inside") << i;
        ++inside;
    }
    // Both directions count: a reported success must have put the project's file in the Trash, and
    // a reported failure must not have.
    EXPECT_EQ(inside, trashed);
    // Guards against an empty pass in which each call failed and nothing was tested.
    EXPECT_GT(trashed, 0);
}

TEST(OpenWithDefault, ChecksTheEntryThenOpensIt) {
    TempDir t;
    write_file(t / "file.txt", "x");
    ::mkdir((t / "folder").c_str(), 0755);
    ASSERT_EQ(::symlink((t / "file.txt").c_str(), (t / "link").c_str()), 0);
    ASSERT_EQ(::mkfifo((t / "fifo").c_str(), 0600), 0);
    struct Case {
        std::string name;
        std::string path;
        std::string error;
    };
    // Each row has to be refused. The link is refused even though the file it points to could be
    // opened, and the FIFO because it is neither a regular file nor a folder.
    const Case cases[] = {
        {"empty", "", "invalid-path"},
        {"relative", "file.txt", "invalid-path"},
        {"link to a file", t / "link", "symlink"},
        {"fifo", t / "fifo", "not-regular"},
        {"missing", t / "missing", "No such file or directory (os error 2)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = workspace::open_with_default_blocking(c.path);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), c.error);
    }
    // The desktop's default application for folders gets the folder.
    auto opened_folder = workspace::open_with_default_blocking(t / "folder");
    ASSERT_TRUE(opened_folder.ok()) << opened_folder.error();
    // The application runs as a process of its own and may write its line after the call has
    // returned, so the log is polled.
    EXPECT_TRUE(eventually([&] { return opened().find(t / "folder\n") != std::string::npos; }));
}

TEST(RevealInFileManager, AsksTheFileManagerOverDBus) {
    if (!DesktopHome::instance->has_bus()) GTEST_SKIP() << "no dbus-daemon to run a session bus";
    TempDir t;
    write_file(t / "shown file.txt", "");
    // Has to exist before the call and until the end of the test, because the name is owned only
    // while this object lives.
    FakeFileManager fm;
    ASSERT_TRUE(fm.running());
    ASSERT_TRUE(workspace::reveal_in_finder_blocking(t / "shown file.txt").ok());
    // The exact list shows that the file was asked for once, as an escaped URI and not as a path.
    EXPECT_EQ(fm.shown(), std::vector<std::string>{file_uri(t / "shown file.txt")});
    auto relative = workspace::reveal_in_finder_blocking("shown file.txt");
    ASSERT_FALSE(relative.ok());
    EXPECT_EQ(relative.error(), "invalid-path");
}

TEST(RevealInFileManager, WithoutAFileManagerOpensTheParentFolder) {
    TempDir t;
    write_file(t / "sub/x.txt", "");
    // No file manager owns the name (or there is no bus): the folder opens instead.
    ASSERT_TRUE(workspace::reveal_in_finder_blocking(t / "sub/x.txt").ok());
    // The log must name the parent folder, and the newline keeps the path of the file itself from
    // matching.
    EXPECT_TRUE(eventually([&] { return opened().find(t / "sub\n") != std::string::npos; }));
}

TEST(Clipboard, ChecksAroundTheShellsClipboard) {
    // Both hooks capture this string by reference, so the test can see what was written and choose
    // what is read.
    std::string board = "before";
    command::ShellHooks shell;
    shell.clipboard_write = [&](const std::string& text) -> base::Status {
        board = text;
        return {};
    };
    shell.clipboard_read = [&]() -> base::Result<std::string> { return board; };

    EXPECT_EQ(workspace::clipboard_copy(shell, "").error(), "invalid-text");
    // The limit is 1,048,576 bytes, and this text is one byte longer.
    EXPECT_EQ(workspace::clipboard_copy(shell, std::string(1'048'577, 'x')).error(),
              "invalid-text");
    // The clipboard would keep only what comes before a NUL: refused rather than cut.
    EXPECT_EQ(workspace::clipboard_copy(shell, std::string("keep\0lost", 9)).error(),
              "invalid-text");
    EXPECT_EQ(workspace::clipboard_copy(shell, std::string(1, '\0')).error(), "invalid-text");
    // None of the refused texts reached the write hook, so the old contents are untouched.
    EXPECT_EQ(board, "before");
    ASSERT_TRUE(workspace::clipboard_copy(shell, std::string(1'048'576, 'x')).ok());
    EXPECT_EQ(board.size(), 1'048'576u);

    board = std::string(2'097'152, 'a') + "tail";
    // Reading cuts instead of refusing: only the first 2,097,152 bytes come back and `tail` is
    // dropped.
    EXPECT_EQ(workspace::clipboard_read(shell)->size(), 2'097'152u);
    // The cut falls inside a two-byte character.
    board = std::string(2'097'151, 'a') + "\xC3\xA9";
    // The text has 2,097,151 + 2 = 2,097,153 bytes, so the cut keeps the first byte of the last
    // character and drops the second. The result is an error, not a text with a broken end.
    EXPECT_EQ(workspace::clipboard_read(shell).error(), "not-utf8");
    board = "";
    // An empty clipboard is a valid answer when reading, although an empty text is refused when
    // copying.
    EXPECT_EQ(*workspace::clipboard_read(shell), "");

    shell.clipboard_read = []() -> base::Result<std::string> { return base::error("no owner"); };
    // An error from the hook reaches the caller unchanged.
    EXPECT_EQ(workspace::clipboard_read(shell).error(), "no owner");

    // With no hooks set, both calls have to report an error of their own instead of calling an
    // empty function.
    command::ShellHooks none;
    EXPECT_EQ(workspace::clipboard_copy(none, "x").error(), "clipboard-unavailable");
    EXPECT_EQ(workspace::clipboard_read(none).error(), "clipboard-unavailable");
}

TEST(ServiceCommands, RegisteredOnThePoolWithTheirArguments) {
    command::CommandRegistry registry;
    command::ShellHooks shell;
    std::string board;
    shell.clipboard_write = [&](const std::string& text) -> base::Status {
        board = text;
        return {};
    };
    shell.clipboard_read = [&]() -> base::Result<std::string> { return board; };
    workspace::register_desktop_commands(registry, shell);
    for (const char* name :
         {"trash_entry", "open_with_default", "reveal_in_finder", "clipboard_copy", "clipboard_read"}) {
        SCOPED_TRACE(name);
        const command::Command* c = registry.find(name);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->runs_on, command::RunsOn::pool);
    }
    command::Json copy_args = {{"text", "copied"}};
    ASSERT_TRUE(
        registry.find("clipboard_copy")->handler(command::Args("clipboard_copy", copy_args)).ok());
    // Reads back what the copy command has just stored, which shows that both handlers use the
    // hooks given at registration.
    command::Json none = command::Json::object();
    EXPECT_EQ(*registry.find("clipboard_read")->handler(command::Args("clipboard_read", none)),
              "copied");
    // The explicit length of 8 keeps the NUL and the letter after it; built from the literal
    // alone, the string would end at `/tmp/a`.
    command::Json nul_path = {{"path", std::string("/tmp/a\0b", 8)}};
    // A malformed argument is thrown as an exception and not returned as a failed result, so
    // callers of a handler have to deal with both.
    EXPECT_THROW(
        registry.find("open_with_default")->handler(command::Args("open_with_default", nul_path)),
        command::ArgumentError);
}
