// Names on disk that are not UTF-8 reach the page with U+FFFD in place of their bad bytes. The
// listing marks those entries, and every command given such a shown path answers
// "name-not-utf8" and makes nothing: no second file beside the real one.
#include "../test_tree.h"
#include "harness.h"

namespace workspace_test {
namespace {

const std::string kShown = "\xEF\xBF\xBD";  // U+FFFD

class NamesNotUtf8 : public ::testing::Test {
protected:
    NamesNotUtf8() {
        make_dir(root);
        write_file(root + "/caf\xE9.txt", "caf\xE9\n");
        make_dir(root + "/d\xFF");
        write_file(root + "/d\xFF/in.txt", "inside\n");
        write_file(root + "/ok.txt", "ok\n");
    }
    std::string call(std::string_view name, Json args) const {
        return commands.call(name, std::move(args));
    }

    TempDir tmp;
    const std::string root = tmp / "project";
    const std::string shown_file = root + "/caf" + kShown + ".txt";
    const std::string shown_dir = root + "/d" + kShown;
    Commands commands;
};

TEST_F(NamesNotUtf8, TheListingMarksOnlyTheEntriesItHadToChange) {
    // A name that holds U+FFFD itself is an ordinary name.
    write_file(root + "/real" + kShown + ".txt", "");
    std::string answer = call("list_dir", {{"path", root}});
    ASSERT_TRUE(answer.starts_with("ok ")) << answer;
    Json entries = Json::parse(answer.substr(3));
    std::vector<std::string> marked, plain;
    for (const Json& e : entries) {
        if (e.contains("name_not_utf8")) {
            EXPECT_EQ(e["name_not_utf8"], true);
            marked.push_back(e["name"]);
        } else {
            EXPECT_EQ(e.size(), 3u) << e.dump();
            plain.push_back(e["name"]);
        }
    }
    EXPECT_EQ(marked, (std::vector<std::string>{"d" + kShown, "caf" + kShown + ".txt"}));
    EXPECT_EQ(plain, (std::vector<std::string>{"ok.txt", "real" + kShown + ".txt"}));
}

TEST_F(NamesNotUtf8, EveryCommandOnAShownNameRefusesAndMakesNothing) {
    write_file(tmp / "dropped.txt", "dropped\n");
    struct Case {
        std::string_view name;
        std::string_view command;
        Json args;
    } cases[] = {
        {"open", "read_file", {{"path", shown_file}, {"root", root}}},
        {"open the first part", "read_file", {{"path", shown_file}, {"root", root}, {"head", 100}}},
        {"preview", "read_preview", {{"path", shown_file}, {"root", root}}},
        {"save", "write_file", {{"path", shown_file}, {"root", root}, {"contents", "x"}}},
        {"duplicate to it",
         "write_file",
         {{"path", shown_file}, {"root", root}, {"contents", "x"}, {"createNew", true}}},
        {"open the folder", "list_dir", {{"path", shown_dir}}},
        {"open a file in the folder",
         "read_file",
         {{"path", shown_dir + "/in.txt"}, {"root", root}}},
        {"save a file in the folder",
         "write_file",
         {{"path", shown_dir + "/in.txt"}, {"root", root}, {"contents", "x"}}},
        {"new file in the folder",
         "create_entry",
         {{"path", shown_dir + "/new.txt"}, {"root", root}, {"isDir", false}}},
        {"new file by the shown name",
         "create_entry",
         {{"path", shown_file}, {"root", root}, {"isDir", false}}},
        {"rename it",
         "rename_entry",
         {{"from", shown_file}, {"to", root + "/x.txt"}, {"root", root}}},
        {"rename another to its name",
         "rename_entry",
         {{"from", root + "/ok.txt"}, {"to", shown_file}, {"root", root}}},
        {"trash it", "trash_entry", {{"path", shown_file}, {"root", root}}},
        {"copy into the folder",
         "copy_into",
         {{"sources", {tmp / "dropped.txt"}}, {"dir", shown_dir}, {"root", root}}},
        {"copy it into the project",
         "copy_into",
         {{"sources", {shown_file}}, {"dir", root}, {"root", root}}},
        {"copy a file of the folder",
         "copy_into",
         {{"sources", {shown_dir + "/in.txt"}}, {"dir", root}, {"root", root}}},
        {"open with the default app", "open_with_default", {{"path", shown_file}}},
        {"reveal", "reveal_in_finder", {{"path", shown_file}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(call(c.command, c.args), err("name-not-utf8"));
    }
    EXPECT_EQ(names_in(root), (std::vector<std::string>{"caf\xE9.txt", "d\xFF", "ok.txt"}));
    EXPECT_EQ(names_in(root + "/d\xFF"), std::vector<std::string>{"in.txt"});
    EXPECT_EQ(read_file(root + "/caf\xE9.txt"), "caf\xE9\n");
    EXPECT_EQ(read_file(root + "/ok.txt"), "ok\n");
}

// Quick open and search offer what can be opened: a path by a stand-in name leads nowhere, so it
// is not listed, and every path they list is there.
TEST_F(NamesNotUtf8, QuickOpenAndSearchListNoStandInPath) {
    make_dir(root + "/.kivo-context");
    write_file(root + "/.kivo-context/n\xFF.md", "inside\n");
    write_file(root + "/.kivo-context/plan.md", "inside\n");
    auto listed_paths = [&](std::string_view command, Json args) {
        std::string answer = call(command, std::move(args));
        EXPECT_TRUE(answer.starts_with("ok ")) << answer;
        std::vector<std::string> paths;
        if (!answer.starts_with("ok ")) return paths;
        for (const Json& item : Json::parse(answer.substr(3)))
            paths.push_back(item.is_string() ? item.get<std::string>()
                                             : item["path"].get<std::string>());
        std::sort(paths.begin(), paths.end());
        return paths;
    };
    EXPECT_EQ(listed_paths("list_files_recursive", {{"root", root}, {"max", 100}}),
              (std::vector<std::string>{root + "/.kivo-context/plan.md", root + "/ok.txt"}));
    for (const char* searcher : {"rg", "built-in"}) {
        SCOPED_TRACE(searcher);
        std::optional<services_test::PathScope> no_rg;
        if (std::string_view(searcher) == "built-in") no_rg.emplace("/nonexistent");
        // "inside" is text of the file in the folder whose name is not UTF-8, and of two notes.
        EXPECT_EQ(
            listed_paths("search_in_files", {{"root", root}, {"query", "inside"}, {"max", 10}}),
            std::vector<std::string>{root + "/.kivo-context/plan.md"});
    }
}

TEST_F(NamesNotUtf8, ANameHoldingTheReplacementCharacterItselfStillWorks) {
    // Nothing in the folder is shown by this name, so it is a name like any other.
    const std::string named = root + "/new" + kShown + ".txt";
    EXPECT_EQ(call("write_file", {{"path", named}, {"root", root}, {"contents", "text"}}),
              ok_json(nullptr));
    EXPECT_EQ(call("read_file", {{"path", named}, {"root", root}}), ok_json("text"));
    EXPECT_EQ(call("rename_entry", {{"from", named}, {"to", root + "/plain.txt"}, {"root", root}}),
              ok_json(nullptr));
    EXPECT_EQ(read_file(root + "/plain.txt"), "text");
}

}  // namespace
}  // namespace workspace_test
