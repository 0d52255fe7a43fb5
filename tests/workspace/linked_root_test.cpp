// A project opened through a symbolic link: every answer names its files under the link, as the
// tree does, so that one file is known by one name whichever way the page reached it.
#include "../test_tree.h"
#include "harness.h"

namespace workspace_test {
namespace {

// Sets up a folder `real` and a link `linked` beside it, then calls the commands with paths
// through the link. Members are initialised in declaration order, so `tmp` must stay above `real`
// and `link`, which are built from it.
class LinkedRoot : public ::testing::Test {
  protected:
    LinkedRoot() {
        make_dir(real);
        make_dir(real + "/src");
        make_dir(real + "/notes");
        make_dir(real + "/.kivo-context");
        make_symlink(real, link);
        // The word "needle" stands in this file and in plan.md but not in idea.md, so the search
        // must answer two of the three files while the full listing answers all three.
        write_file(real + "/src/main.c", "int needle;\n");
        write_file(real + "/.kivo-context/plan.md", "needle plan\n");
        write_file(tmp / "dropped.txt", "dropped\n");
        write_file(real + "/notes/idea.md", "idea\n");
    }
    std::string call(std::string_view name, Json args) const {
        return commands.call(name, std::move(args));
    }

    TempDir tmp;
    const std::string real = tmp / "real";
    const std::string link = tmp / "linked";
    Commands commands;
};

TEST_F(LinkedRoot, EveryAnswerNamesTheFilesUnderTheLink) {
    std::string listed = call("list_files_recursive", {{"root", link}, {"max", 100}});
    ASSERT_TRUE(listed.starts_with("ok ")) << listed;
    auto files = Json::parse(listed.substr(3)).get<std::vector<std::string>>();
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{link + "/.kivo-context/plan.md",
                                               link + "/notes/idea.md", link + "/src/main.c"}));

    // The scope object exists only in the second pass and is destroyed with the loop body, so the
    // first pass and everything after the loop see the usual environment.
    for (const char* searcher : {"rg", "built-in"}) {
        SCOPED_TRACE(searcher);
        std::optional<services_test::PathScope> no_rg;
        if (std::string_view(searcher) == "built-in") no_rg.emplace("/nonexistent");
        std::string hits =
            call("search_in_files", {{"root", link}, {"query", "needle"}, {"max", 10}});
        ASSERT_TRUE(hits.starts_with("ok ")) << hits;
        std::vector<std::string> paths;
        for (const Json& hit : Json::parse(hits.substr(3))) paths.push_back(hit["path"]);
        std::sort(paths.begin(), paths.end());
        EXPECT_EQ(paths, (std::vector<std::string>{link + "/.kivo-context/plan.md",
                                                   link + "/src/main.c"}));
    }

    // The trailing slash of "/src/" must not be doubled in the answer. The braces make a
    // one-element array: copy_into answers a list, while move_note below answers a bare string.
    EXPECT_EQ(call("copy_into",
                   {{"sources", {tmp / "dropped.txt"}}, {"dir", link + "/src/"}, {"root", link}}),
              ok_json({link + "/src/dropped.txt"}));
    EXPECT_EQ(call("move_note", {{"from", link + "/notes/idea.md"},
                                 {"fromRoot", link},
                                 {"toDir", link + "/.kivo-context"},
                                 {"toRoot", link}}),
              ok_json(link + "/.kivo-context/idea.md"));
    // Reading through the real folder proves the note arrived on disk and was not merely named in
    // the answer.
    EXPECT_EQ(read_file(real + "/.kivo-context/idea.md"), "idea\n");
    // The page learns the folder's other name to name what reaches it by that one.
    EXPECT_EQ(call("canonical_path", {{"path", link}}), ok_json(real));
    EXPECT_EQ(call("canonical_path", {{"path", link + "/missing"}}), err(kNoSuchFile));
}

}  // namespace
}  // namespace workspace_test
