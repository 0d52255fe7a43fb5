// list_dir: folders first, Unicode case-insensitive byte order, ties in listing order, the
// context folder left out, names that are not UTF-8 shown lossily, and the entry cap.
#include <dirent.h>

#include <algorithm>

#include "harness.h"

namespace workspace_test {
namespace {

// Gives the names as readdir hands them out, unsorted and with "." and ".." included. The sorting
// test uses it to learn which of two equal names comes first.
std::vector<std::string> raw_listing_order(const std::string& dir) {
    std::vector<std::string> names;
    DIR* d = ::opendir(dir.c_str());
    while (const dirent* e = ::readdir(d)) names.emplace_back(e->d_name);
    ::closedir(d);
    return names;
}

// Answers the parsed entries. A failed command marks the test as failed and gives an empty array,
// so the caller can go on without parsing an "err" text.
Json listed(const Commands& commands, const std::string& path) {
    std::string answer = commands.call("list_dir", {{"path", path}});
    EXPECT_TRUE(answer.starts_with("ok ")) << answer;
    return answer.starts_with("ok ") ? Json::parse(answer.substr(3)) : Json::array();
}

// Folds name and type into one string, so "docs/" is a folder and "docs" a file, and a single
// comparison checks order and type together.
std::vector<std::string> names_of(const Json& entries) {
    std::vector<std::string> names;
    for (const Json& e : entries)
        names.push_back(e["name"].get<std::string>() + (e["is_dir"] ? "/" : ""));
    return names;
}

// Needs a case-sensitive file system, since "A" and "a" must be two files. The names are chosen so
// that other orders give other results: "_" (0x5F) sorts before "a" (0x61) but would sort after
// "A" (0x41) if names were compared in upper case.
TEST(ListDir, FoldersFirstThenUnicodeLowerCasedNames) {
    TempDir tmp;
    for (const char* name : {"b", "A", "a", "file10", "file2", "readme", "readme.md", "éclair",
                             "Émile", "Zebra", "zulu", "Ábel", "10", "9", "_x", ".kivo-context2"}) {
        write_file(tmp / name, "");
    }
    // Only the exact spelling ".kivo-context" is left out; the folder with a capital K and the
    // file ".kivo-context2" stay in the listing.
    for (const char* name : {"Z", "docs", "ábc-dir", ".kivo-context", ".Kivo-context"}) {
        make_dir(tmp / name);
    }
    make_symlink("docs", tmp / "link-to-docs");

    Commands commands;
    std::vector<std::string> got = names_of(listed(commands, tmp.path()));

    // "A" and "a" are equal once lower-cased: they keep the order the folder listing gives.
    auto raw = raw_listing_order(tmp.path());
    // Both names exist, so the iterators point at them and the smaller one is the name that was
    // listed first.
    bool upper_first =
        std::find(raw.begin(), raw.end(), "A") < std::find(raw.begin(), raw.end(), "a");
    std::vector<std::string> expected = {
        ".Kivo-context/",
        "docs/",
        "Z/",
        "ábc-dir/",
        ".kivo-context2",
        "10",
        "9",
        "_x",
        upper_first ? "A" : "a",
        upper_first ? "a" : "A",
        "b",
        "file10",
        "file2",         // byte order, not numeric order
        "link-to-docs",  // a link to a folder is listed as a file
        "readme",
        "readme.md",
        "Zebra",
        "zulu",
        // Unicode lower-casing puts É with é; ASCII folding would put Émile before éclair.
        "Ábel",
        "éclair",
        "Émile",
    };
    EXPECT_EQ(got, expected);
}

TEST(ListDir, EntriesCarryNameJoinedPathAndOwnType) {
    TempDir tmp;
    make_dir(tmp / "sub");
    write_file(tmp / "sub/f.txt", "");
    make_symlink("sub", tmp / "via-link");
    Commands commands;
    // The whole array is compared, so an additional key in an ordinary entry would fail here too.
    EXPECT_EQ(listed(commands, tmp / "sub"),
              Json::parse(R"([{"name":"f.txt","path":")" + tmp.path() +
                          R"(/sub/f.txt","is_dir":false}])"));
    // A trailing slash is not doubled; a link naming the folder itself is followed.
    EXPECT_EQ(listed(commands, tmp / "sub/")[0]["path"], tmp / "sub/f.txt");
    // The path keeps the link's name as it was asked for; it is not resolved to "sub".
    EXPECT_EQ(listed(commands, tmp / "via-link")[0]["path"], tmp / "via-link/f.txt");
}

TEST(ListDir, ContextFolderOnlyAndEmptyFoldersListNothing) {
    TempDir tmp;
    make_dir(tmp / "empty");
    make_dir(tmp / "ctx");
    make_dir(tmp / "ctx/.kivo-context");
    Commands commands;
    EXPECT_EQ(listed(commands, tmp / "empty"), Json::array());
    EXPECT_EQ(listed(commands, tmp / "ctx"), Json::array());
}

TEST(ListDir, NamesThatAreNotUtf8ReachThePageLossily) {
    TempDir tmp;
    // The literal is split because a hex escape takes every hex digit that follows: in "\xFFdir"
    // the "d" would become part of the number.
    make_dir(tmp /
             "bad\xFF"
             "dir");
    write_file(tmp /
                   "bad\xFF"
                   "dir/caf\xE9",
               "");
    Commands commands;
    // The raw byte goes in as a Json value and is never dumped on the way, so the handler gets the
    // real name. The answer is dumped, and dump() throws on text that is not UTF-8, so the bad
    // bytes must be replaced by then.
    Json entries = listed(commands, tmp /
                                        "bad\xFF"
                                        "dir");
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0]["name"], "caf\xEF\xBF\xBD");
    // Both parts of the path are replaced, the folder's 0xFF and the file's 0xE9, each by the
    // three bytes of U+FFFD.
    EXPECT_EQ(entries[0]["path"], tmp.path() +
                                      "/bad\xEF\xBF\xBD"
                                      "dir/caf\xEF\xBF\xBD");
}

// A dangling link and an empty path give the same error as a missing folder; only an existing path
// that is no folder gets the other one.
TEST(ListDir, OnlyOpeningTheFolderFails) {
    TempDir tmp;
    write_file(tmp / "file", "");
    make_symlink("missing", tmp / "dangling");
    Commands commands;
    struct Case {
        std::string_view name;
        std::string path, expected;
    } cases[] = {
        {"a file", tmp / "file", err(kNotADir)},
        {"missing", tmp / "missing", err(kNoSuchFile)},
        {"dangling link", tmp / "dangling", err(kNoSuchFile)},
        {"empty path", "", err(kNoSuchFile)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(commands.call("list_dir", {{"path", c.path}}), c.expected);
    }
}

// Makes five files more than the cap. Only the count is checked, because which five are dropped
// depends on the order the folder is read in.
TEST(ListDir, LooksAtNoMoreThanTwentyThousandEntries) {
    TempDir tmp;
    for (int i = 0; i < 20'005; ++i) write_file(tmp / ("f" + std::to_string(i)), "");
    Commands commands;
    EXPECT_EQ(listed(commands, tmp.path()).size(), 20'000u);
}

}  // namespace
}  // namespace workspace_test
