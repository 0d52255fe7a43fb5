// The tree walk shared by text search and quick open, on real trees with real links: the order
// of what it finds, where it stops, and that it never enters a linked folder, even one swapped
// in while it walks.
#include "workspace/walk/tree_walk.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "../test_tree.h"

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
    ::testing::Values(
        TreeCase{"FlatAndNested",
                 [](const std::string& t, const std::string&) {
                     for (int i = 0; i < 40; ++i) write_file(t + "/f" + std::to_string(i), "");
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
                     make_link(t + "/sub", t + "/sub-again");  // inside, still not followed
                     make_link("../..", t + "/sub/inner/up");
                 }},
        TreeCase{"DeeperThanTheFoldersKeptOpen",
                 [](const std::string& t, const std::string& o) {
                     // Deep enough that the walk must open the lowest folders another way.
                     std::string path = t;
                     for (int i = 0; i < 45; ++i) {
                         path += "/d" + std::to_string(i);
                         write_file(path + "/file" + std::to_string(i), "");
                         write_file(path + "/side" + std::to_string(i) + "/s.txt", "");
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

}  // namespace
