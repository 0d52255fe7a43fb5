// The start-up sweep of temporary files left by interrupted writes, on real folders with real
// writer processes: one that has ended, a running Kivo, another running program, and this
// process itself. How a writer and a temporary name are told is tested with the secure file
// helpers that own them.
#include "state/temp_sweep.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "../secure_fs/temp_tree.h"
#include "../writers.h"

namespace {

using namespace std::chrono_literals;
using secure_fs_test::exists_no_follow;
using secure_fs_test::read_file;
using secure_fs_test::TempDir;
using secure_fs_test::write_file;
using test_support::Writers;
namespace fs = std::filesystem;

std::string temp(const std::string& leaf, pid_t pid) {
    return "." + leaf + "." + std::to_string(pid) + "-7.kivo-tmp";
}

// The copy of a file's old text that a save in place keeps beside the file.
std::string backup(const std::string& leaf, pid_t pid) {
    return "." + leaf + "." + std::to_string(pid) + "-7.kivo-bak";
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
