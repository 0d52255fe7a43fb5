// The start-up sweep of temporary files left by interrupted writes, on real folders with real
// writer processes: one that has ended, a running Kivo, another running program, and this
// process itself.
#include "state/temp_sweep.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "../secure_fs/temp_tree.h"

namespace {

using namespace std::chrono_literals;
using secure_fs_test::exists_no_follow;
using secure_fs_test::read_file;
using secure_fs_test::TempDir;
using secure_fs_test::write_file;
namespace fs = std::filesystem;

// Writers of temporary files: a running Kivo (a real program file named kivo, which is how a
// running writer is told from a process that only took over its number), another running
// program, and a process that has ended.
struct Writers {
    pid_t kivo = 0, other = 0, gone = 0;

    explicit Writers(const std::string& bin) {
        const std::string program = bin + "/kivo";
        fs::create_directories(bin);
        fs::copy_file("/bin/sleep", program);
        fs::permissions(program, fs::perms::owner_all);
        int ready[2];
        if (::pipe2(ready, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        kivo = ::fork();
        if (kivo == 0) {
            ::execl(program.c_str(), "kivo", "1000", nullptr);
            ::_exit(127);
        }
        // The pipe's end closes with the exec: from then on the process runs the program.
        ::close(ready[1]);
        char byte;
        while (::read(ready[0], &byte, 1) < 0 && errno == EINTR) {
        }
        ::close(ready[0]);
        other = ::fork();
        if (other == 0) {
            ::pause();
            ::_exit(0);
        }
        gone = ::fork();
        if (gone == 0) ::_exit(0);
        ::waitpid(gone, nullptr, 0);
    }
    ~Writers() {
        for (pid_t pid : {kivo, other}) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
};

std::string temp(const std::string& leaf, pid_t pid) {
    return "." + leaf + "." + std::to_string(pid) + "-7.kivo-tmp";
}

// The copy of a file's old text that a save in place keeps beside the file.
std::string backup(const std::string& leaf, pid_t pid) {
    return "." + leaf + "." + std::to_string(pid) + "-7.kivo-bak";
}

TEST(TempSweep, TellsARunningKivoFromAnyOtherProcess) {
    TempDir tmp;
    Writers writers(tmp / "bin");
    EXPECT_TRUE(state::is_running_kivo(writers.kivo));
    EXPECT_FALSE(state::is_running_kivo(writers.other));
    EXPECT_FALSE(state::is_running_kivo(writers.gone));
    EXPECT_FALSE(state::is_running_kivo(::getpid()));  // a test program, not Kivo
}

TEST(TempSweep, WriterNamedByTheTemporaryName) {
    struct Case {
        std::string_view name;
        pid_t writer;
    } cases[] = {
        {".session.json.4242-7.kivo-tmp", 4242},
        {".a.b.c.1-0.kivo-tmp", 1},
        {"..kivo.5-5.kivo-tmp", 5},  // the target ".kivo" itself starts with a dot
        {".notes.md.kivo-tmp", 0},
        {"notes.md.4242-7.kivo-tmp", 0},
        {"..4242-7.kivo-tmp", 0},  // no target name
        {".a.42x-7.kivo-tmp", 0},
        {".a.-7.kivo-tmp", 0},
        {".a.42-.kivo-tmp", 0},
        {".a.0-7.kivo-tmp", 0},
        {".a.4242-7.kivo-tmp~", 0},
        {".a.99999999999999999999-7.kivo-tmp", 0},
        {".kivo-tmp-1", 0},
        {"notes.md", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(state::temp_file_writer(c.name), c.writer);
    }
}

TEST(TempSweep, RemovesOnlyStaleTemporaryFilesOfTheAppsOwnFolders) {
    TempDir tmp;
    Writers writers(tmp / "bin");
    const std::string data = tmp / "data";
    const std::string notes = data + "/private-notes/proj-0123456789abcdef";
    for (const std::string& dir : {data + "/zsh", data + "/launch", notes, data + "/webview",
                                   notes + "/deeper", tmp.path() + "/outside"})
        fs::create_directories(dir);

    struct Case {
        std::string_view name;
        std::string path;
        // Whether it is gone after a sweep 30 s, 2 min and 2 h after it was written.
        bool soon, later, much_later;
    } cases[] = {
        // A writer that is not running leaves its file for good, however new it is.
        {"ended writer, data folder", data + "/" + temp("session.json", writers.gone), true, true, true},
        {"ended writer, zsh", data + "/zsh/" + temp(".zshrc", writers.gone), true, true, true},
        {"ended writer, launch", data + "/launch/" + temp("claude.sh", writers.gone), true, true, true},
        {"ended writer, private note", notes + "/" + temp("n.md", writers.gone), true, true, true},
        {"its number now another program's", data + "/" + temp("session.json", writers.other), true, true, true},
        {"running Kivo", data + "/" + temp("session.last-good.json", writers.kivo), false, false, true},
        {"this process", data + "/" + temp("session.json", ::getpid()), false, false, false},
        // Not the app's own: another name pattern, or a folder the app does not write.
        {"a user's note", notes + "/notes.md", false, false, false},
        {"near miss", notes + "/.n.md.kivo-tmp", false, false, false},
        {"web view's folder", data + "/webview/" + temp("x", writers.gone), false, false, false},
        {"a note's subfolder", notes + "/deeper/" + temp("x", writers.gone), false, false, false},
        // A save in place that was cut short: the copy may be the note's only whole text.
        {"copy of a note's old text", notes + "/" + backup("n.md", writers.gone), false, false, false},
        {"copy in the data folder", data + "/" + backup("session.json", writers.other), false, false, false},
    };
    for (const Case& c : cases) write_file(c.path, "half written");
    // A link under a temporary name stays, and so does what it points to.
    write_file(tmp / "outside/target", "theirs");
    fs::create_symlink(tmp / "outside/target", data + "/" + temp("link", writers.gone));
    fs::create_directory(data + "/" + temp("folder", writers.gone));
    // Linked folders are not entered.
    write_file(tmp / "outside/" + temp("x", writers.gone), "theirs");
    fs::create_directory_symlink(tmp / "outside", data + "/private-notes/linked-0123456789abcdef");

    auto now = std::chrono::system_clock::now();
    for (auto [after, field] : {std::pair{30s, &Case::soon}, std::pair{120s, &Case::later},
                                std::pair{std::chrono::seconds(2h), &Case::much_later}}) {
        SCOPED_TRACE(after.count());
        state::sweep_stale_temp_files(data, now + after);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            EXPECT_EQ(!exists_no_follow(c.path), c.*field);
        }
    }
    EXPECT_TRUE(exists_no_follow(data + "/" + temp("link", writers.gone)));
    EXPECT_EQ(read_file(tmp / "outside/target"), "theirs");
    EXPECT_TRUE(fs::is_directory(data + "/" + temp("folder", writers.gone)));
    EXPECT_TRUE(exists_no_follow(tmp / "outside/" + temp("x", writers.gone)));
}

TEST(TempSweep, AMissingOrLinkedDataFolderIsLeftAlone) {
    TempDir tmp;
    EXPECT_EQ(state::sweep_stale_temp_files(tmp / "missing"), 0u);
    fs::create_directories(tmp / "real");
    write_file(tmp / "real/" + temp("x", 1), "");
    fs::create_directory_symlink(tmp / "real", tmp / "data");
    EXPECT_EQ(state::sweep_stale_temp_files(tmp / "data", std::chrono::system_clock::now() + 2h),
              0u);
    EXPECT_TRUE(exists_no_follow(tmp / "real/" + temp("x", 1)));
}

}  // namespace
