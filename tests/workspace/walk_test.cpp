// The tree walk shared by text search and quick open, on real trees with real links: the order
// of what it finds, where it stops, and that it never enters a linked folder, even one swapped
// in while it walks.
#include <dirent.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "../child_answer.h"
#include "../test_tree.h"
#include "workspace/walk/tree_walk.h"

using services_test::eventually;
using services_test::TempDir;
using services_test::write_file;

namespace {

std::vector<std::string> walked(const std::string& top, size_t max = SIZE_MAX,
                                const std::function<void(const std::string&)>& seen = {}) {
    std::vector<std::string> out;
    workspace::walk_files(
        top, [&] { return out.size() >= max; },
        [&](const workspace::WalkedFile& file) {
            EXPECT_EQ(file.path, workspace::join_path(
                                     std::filesystem::path(file.path).parent_path(), file.name));
            struct stat st;
            EXPECT_EQ(::fstatat(file.folder_fd, file.name, &st, AT_SYMLINK_NOFOLLOW), 0);
            out.push_back(file.path);
            if (seen) seen(file.path);
        });
    return out;
}

// The order the walk promises, written the plainest way: a stack of folder paths; the last one
// is taken, its files given in the order the system lists them, its subfolders pushed in that
// order; no link is followed.
std::vector<std::string> plain_walk(const std::string& top) {
    std::vector<std::string> out, stack{top};
    while (!stack.empty()) {
        std::string folder = stack.back();
        stack.pop_back();
        DIR* dir = ::opendir(folder.c_str());
        if (!dir) continue;
        while (const dirent* entry = ::readdir(dir)) {
            std::string name = entry->d_name;
            if (name == "." || name == "..") continue;
            std::string path = folder + "/" + name;
            struct stat st;
            if (::lstat(path.c_str(), &st) != 0) continue;
            if (S_ISREG(st.st_mode)) out.push_back(path);
            if (S_ISDIR(st.st_mode) && !workspace::is_skipped_folder(name)) stack.push_back(path);
        }
        ::closedir(dir);
    }
    return out;
}

void make_link(const std::string& target, const std::string& link) {
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0) << link;
}

// A chain of `depth` folders below `top`: top/d0/d1/...; the deepest one's path.
std::string chain(const std::string& top, int depth) {
    std::string path = top;
    for (int i = 0; i < depth; ++i) path += "/d" + std::to_string(i);
    std::filesystem::create_directories(path);
    return path;
}

struct TreeCase {
    const char* name;
    std::function<void(const std::string& top, const std::string& outside)> make;
};

class WalkOrder : public ::testing::TestWithParam<TreeCase> {};

TEST_P(WalkOrder, IsTheStackOrderAndLeavesNoFolderThroughALink) {
    TempDir top, outside;
    write_file(outside / "secret.txt", "");
    write_file(outside / "deeper/secret2.txt", "");
    GetParam().make(top.path(), outside.path());

    auto files = walked(top.path());
    EXPECT_EQ(files, plain_walk(top.path()));
    EXPECT_FALSE(files.empty());
    for (const auto& f : files) EXPECT_EQ(f.find("secret"), std::string::npos) << f;
    // Stopping early gives the first files of the same order.
    for (size_t max : {size_t{1}, files.size() / 2, files.size() - 1}) {
        auto first = walked(top.path(), max);
        EXPECT_EQ(first, std::vector<std::string>(files.begin(), files.begin() + max)) << max;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Trees, WalkOrder,
    ::testing::Values(TreeCase{"FlatAndNested",
                               [](const std::string& t, const std::string&) {
                                   for (int i = 0; i < 40; ++i)
                                       write_file(t + "/f" + std::to_string(i), "");
                                   for (int p = 0; p < 6; ++p)
                                       for (int s = 0; s < 5; ++s)
                                           for (int f = 0; f < 3; ++f)
                                               write_file(t + "/pkg" + std::to_string(p) + "/src" +
                                                              std::to_string(s) + "/part/file" +
                                                              std::to_string(f) + ".ts",
                                                          "");
                                   write_file(t + "/node_modules/dep/index.js", "");
                                   write_file(t + "/.git/HEAD", "");
                                   write_file(t + "/build/out.o", "");
                               }},
                      TreeCase{"LinksToFoldersAndFilesOutside",
                               [](const std::string& t, const std::string& o) {
                                   write_file(t + "/a.txt", "");
                                   write_file(t + "/sub/b.txt", "");
                                   write_file(t + "/sub/inner/c.txt", "");
                                   make_link(o, t + "/outside-link");
                                   make_link(o, t + "/sub/inner/outside-link");
                                   make_link(o + "/secret.txt", t + "/sub/secret-link.txt");
                                   make_link(t + "/sub",
                                             t + "/sub-again");  // inside, still not followed
                                   make_link("../..", t + "/sub/inner/up");
                               }},
                      TreeCase{"DeeperThanTheFoldersKeptOpen",
                               [](const std::string& t, const std::string& o) {
                                   // Deep enough that the walk must open the lowest folders another
                                   // way.
                                   std::string path = t;
                                   for (int i = 0; i < 45; ++i) {
                                       path += "/d" + std::to_string(i);
                                       write_file(path + "/file" + std::to_string(i), "");
                                       write_file(path + "/side" + std::to_string(i) + "/s.txt",
                                                  "");
                                       make_link(o, path + "/link" + std::to_string(i));
                                   }
                               }}),
    [](const ::testing::TestParamInfo<TreeCase>& info) { return std::string(info.param.name); });

// A folder is swapped for a link to a folder outside after the walk listed it and before it
// opens it: the walk must refuse the link, near the top and below the folders it keeps open.
class WalkSwap : public ::testing::TestWithParam<int> {};

TEST_P(WalkSwap, AFolderSwappedForALinkIsNotEntered) {
    TempDir top, outside;
    write_file(outside / "secret.txt", "");
    std::string parent = chain(top.path(), GetParam());
    write_file(parent + "/a.txt", "");
    write_file(parent + "/sub/inside.txt", "");

    // Untouched, the folder's file is found.
    auto plain = walked(top.path());
    ASSERT_EQ(plain, (std::vector<std::string>{parent + "/a.txt", parent + "/sub/inside.txt"}));

    // The swap happens while the parent folder is read: its subfolders are opened after that.
    bool swapped = false;
    auto files = walked(top.path(), SIZE_MAX, [&](const std::string& path) {
        if (swapped || path != parent + "/a.txt") return;
        ASSERT_EQ(std::rename((parent + "/sub").c_str(), (top / "moved").c_str()), 0);
        make_link(outside.path(), parent + "/sub");
        swapped = true;
    });
    EXPECT_TRUE(swapped);
    EXPECT_EQ(files, (std::vector<std::string>{parent + "/a.txt"}));
}

INSTANTIATE_TEST_SUITE_P(Depths, WalkSwap, ::testing::Values(0, 3, 40));

TEST(Walk, MissingOrFileTopGivesNothing) {
    TempDir t;
    write_file(t / "file.txt", "");
    EXPECT_TRUE(walked(t / "missing").empty());
    EXPECT_TRUE(walked(t / "file.txt").empty());
    EXPECT_TRUE(walked(t.path(), 0).empty());
}

// The entries of one of this process's folders in /proc: its open descriptors, its threads.
size_t entries_of(const char* folder) {
    size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        (void)entry;
        ++count;
    }
    return count;
}

size_t open_descriptors() {
    return entries_of("/proc/self/fd");
}
size_t threads() {
    return entries_of("/proc/self/task");
}

// Whether one of this process's descriptors is open on `path` (as the kernel names it).
bool held_open(const std::string& path) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        char target[PATH_MAX];
        ssize_t n = ::readlink(entry.path().c_str(), target, sizeof target - 1);
        if (n > 0 && std::string(target, static_cast<size_t>(n)).starts_with(path)) return true;
    }
    return false;
}

// Many small folders, as a real repository has: packages of nested source folders, each
// folder with a few files, so that the walk reads folders well ahead of where it gives files.
void packages(const std::string& t, int count) {
    for (int p = 0; p < count; ++p)
        for (int s = 0; s < 6; ++s) {
            std::string folder = t + "/pkg" + std::to_string(p) + "/src" + std::to_string(s);
            write_file(folder + "/index.ts", "");
            write_file(folder + "/util.ts", "");
            write_file(folder + "/part/a.ts", "");
            write_file(folder + "/part/deep/b.ts", "");
        }
}

// Stopping at any point gives the first files of the whole walk's order, and leaves no
// descriptor open and no thread running, however far the folders were read ahead.
TEST(WalkStop, AtAnyPointGivesTheFirstFilesAndLeavesNothingOpen) {
    struct Tree {
        const char* name;
        std::function<void(const std::string&)> make;
    };
    const Tree trees[] = {
        {"many small folders", [](const std::string& t) { packages(t, 12); }},
        {"deeper than the folders kept open",
         [](const std::string& t) {
             std::string path = t;
             for (int i = 0; i < 45; ++i) {
                 path += "/d" + std::to_string(i);
                 write_file(path + "/f" + std::to_string(i), "");
                 write_file(path + "/side" + std::to_string(i) + "/s/t.txt", "");
             }
         }},
    };
    for (const auto& tree : trees) {
        SCOPED_TRACE(tree.name);
        TempDir top;
        tree.make(top.path());
        const auto files = walked(top.path());
        ASSERT_EQ(files, plain_walk(top.path()));
        // Counted after one walk: a sanitizer starts a thread of its own with the first one.
        const size_t descriptors = open_descriptors(), running = threads();
        for (size_t max = 1; max < files.size(); max += 1 + max / 8) {
            auto first = walked(top.path(), max);
            ASSERT_EQ(first, std::vector<std::string>(files.begin(), files.begin() + max)) << max;
            ASSERT_EQ(open_descriptors(), descriptors) << max;
            // A thread joined may linger a moment in the list.
            ASSERT_TRUE(eventually([&] { return threads() == running; })) << max;
        }
    }
}

// With the walk and its readers on one processor, readers are held up behind the walk and the
// walk overtakes them, reading those folders itself: the order stays the same.
TEST(WalkStop, OnOneProcessorTheOrderStaysTheSame) {
    TempDir top;
    packages(top.path(), 30);
    const auto expected = plain_walk(top.path());
    cpu_set_t was, one;
    ASSERT_EQ(::sched_getaffinity(0, sizeof was, &was), 0);
    CPU_ZERO(&one);
    CPU_SET(::sched_getcpu(), &one);
    ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
    for (int round = 0; round < 8; ++round) {
        EXPECT_EQ(walked(top.path()), expected) << round;
        const size_t max = expected.size() / 3 + static_cast<size_t>(round);
        EXPECT_EQ(walked(top.path(), max),
                  std::vector<std::string>(expected.begin(), expected.begin() + max));
    }
    ASSERT_EQ(::sched_setaffinity(0, sizeof was, &was), 0);
}

// However many folders a folder holds and however far ahead they are read, the walk keeps a
// bounded number of descriptors open.
TEST(WalkStop, KeepsFewFoldersOpen) {
    TempDir top;
    for (int i = 0; i < 300; ++i) write_file(top / ("wide" + std::to_string(i) + "/f.txt"), "");
    packages(top / "deep", 20);
    const size_t before = open_descriptors();
    size_t most = 0;
    std::vector<std::string> files;
    workspace::walk_files(
        top.path(), [] { return false; },
        [&](const workspace::WalkedFile& file) {
            files.push_back(file.path);
            most = std::max(most, open_descriptors());
        });
    EXPECT_EQ(files, plain_walk(top.path()));
    // The line from the top (32 folders at most) and the listings read ahead (128 at most).
    EXPECT_LE(most, before + 165);
    EXPECT_EQ(open_descriptors(), before);
}

// Several walks at once (a search beside the quick-open lists of a few projects) together hold
// a bounded number of descriptors, far below the process's limit: two of them read ahead, the
// others walk one folder after another.
TEST(WalkStop, WalksAtOnceShareTheReadAhead) {
    TempDir top;
    write_file(top / "a.txt", "");
    for (int i = 0; i < 300; ++i) write_file(top / ("wide" + std::to_string(i) + "/f.txt"), "");
    const size_t before = open_descriptors();
    constexpr int kWalks = 6;
    std::atomic<int> at_first = 0;
    std::atomic<size_t> most = 0;
    auto note_most = [&] {
        size_t now = open_descriptors(), was = most.load();
        while (now > was && !most.compare_exchange_weak(was, now)) {
        }
    };
    std::vector<std::vector<std::string>> files(kWalks);
    std::vector<std::thread> walks;
    for (int w = 0; w < kWalks; ++w)
        walks.emplace_back([&, w] {
            workspace::walk_files(
                top.path(), [] { return false; },
                [&](const workspace::WalkedFile& file) {
                    files[w].push_back(file.path);
                    if (file.path != top / "a.txt") return;
                    // Every walk is under way; their readers get the time to read ahead all
                    // they may: the count of open descriptors stops growing for 100 ms.
                    ++at_first;
                    eventually([&] { return at_first.load() == kWalks; });
                    size_t last = 0;
                    int steady = 0;
                    eventually(
                        [&] {
                            const size_t now = open_descriptors();
                            steady = now == last ? steady + 1 : 0;
                            last = now;
                            return steady >= 10;
                        },
                        std::chrono::seconds(3));
                    note_most();
                });
        });
    for (auto& walk : walks) walk.join();
    const auto plain = plain_walk(top.path());
    for (const auto& walked_files : files) EXPECT_EQ(walked_files, plain);
    // Two walks reading ahead (165 each, as above), the others their line from the top.
    EXPECT_LE(most.load(), before + 2 * 165 + kWalks * 33);
    EXPECT_EQ(open_descriptors(), before);
}

// A folder is changed after a reader opened and read it, before the walk comes to it: the walk
// gives what it finds there when it comes, and never what a link leads to.
struct ChangeCase {
    const char* name;
    std::function<void(const std::string& folder, const std::string& outside)> change;
};

class WalkReadAhead : public ::testing::TestWithParam<ChangeCase> {};

TEST_P(WalkReadAhead, AFolderChangedAfterItWasReadIsWalkedAsItIsNow) {
    TempDir top, outside;
    write_file(outside / "secret.txt", "");
    write_file(top / "a.txt", "");
    // The walk comes to p after the top's files, then to p's subfolders; `target` is read
    // ahead while the walk waits in the call for a.txt.
    const std::string target = top / "p/lib";
    write_file(target + "/old.txt", "");
    write_file(target + "/below/old2.txt", "");
    packages(top / "p", 2);

    bool changed = false;
    auto files = walked(top.path(), SIZE_MAX, [&](const std::string& path) {
        if (changed || path != top / "a.txt") return;
        ASSERT_TRUE(eventually([&] { return held_open(target); })) << "never read ahead";
        GetParam().change(target, outside.path());
        changed = true;
    });
    ASSERT_TRUE(changed);
    EXPECT_EQ(files, plain_walk(top.path()));
    for (const auto& f : files) {
        EXPECT_EQ(f.find("old"), std::string::npos) << f;
        EXPECT_EQ(f.find("secret"), std::string::npos) << f;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Changes, WalkReadAhead,
    ::testing::Values(
        ChangeCase{"Removed", [](const std::string& folder,
                                 const std::string&) { std::filesystem::remove_all(folder); }},
        ChangeCase{"MovedOutside",
                   [](const std::string& folder, const std::string& outside) {
                       ASSERT_EQ(std::rename(folder.c_str(), (outside + "/moved").c_str()), 0);
                   }},
        ChangeCase{"SwappedForALink",
                   [](const std::string& folder, const std::string& outside) {
                       ASSERT_EQ(std::rename(folder.c_str(), (outside + "/moved").c_str()), 0);
                       make_link(outside, folder);
                   }},
        ChangeCase{"SwappedForAnotherFolder",
                   [](const std::string& folder, const std::string& outside) {
                       ASSERT_EQ(std::rename(folder.c_str(), (outside + "/moved").c_str()), 0);
                       write_file(folder + "/new.txt", "");
                       write_file(folder + "/below/new2.txt", "");
                   }}),
    [](const ::testing::TestParamInfo<ChangeCase>& info) { return std::string(info.param.name); });

// A folder the user may not read is passed over; the rest comes in its order. Run as an
// unprivileged user, since the superuser reads any folder.
TEST(Walk, AnUnreadableFolderIsPassedOver) {
    TempDir top;
    packages(top.path(), 4);
    write_file(top / "pkg1/src2/locked/hidden.txt", "");
    write_file(top / "pkg1/src2/locked/below/hidden2.txt", "");
    std::vector<std::string> expected;
    for (auto& f : plain_walk(top.path()))
        if (f.find("hidden") == std::string::npos) expected.push_back(f);
    ASSERT_EQ(::chmod((top / "pkg1/src2/locked").c_str(), 0), 0);
    ASSERT_EQ(::chmod(top.path().c_str(), 0755), 0);

    test_support::ChildAnswer walked = test_support::child_answer([&] {
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(2);
        std::string text;
        workspace::walk_files(
            top.path(), [] { return false; },
            [&](const workspace::WalkedFile& file) { text += file.path + "\n"; });
        return text;
    });
    ::chmod((top / "pkg1/src2/locked").c_str(), 0755);
    ASSERT_TRUE(walked.exited_ok()) << walked.status;
    const std::string& text = walked.text;
    std::vector<std::string> files;
    for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
        files.push_back(text.substr(at, end - at));
    EXPECT_EQ(files, expected);
}

}  // namespace
