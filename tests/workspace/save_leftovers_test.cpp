// What the start asks of the files of its tabs: the temporary files that writers now dead left
// beside them go, and the copies that saves in place left are named, under the names the page
// knows the files by. Real folders, real writer processes, a project opened through a link.
#include <filesystem>

#include "../writers.h"
#include "harness.h"
#include "secure_fs/internal.h"

namespace workspace_test {
namespace {

using test_support::copy_of;
using test_support::temp_of;
using test_support::Writers;
namespace fs = std::filesystem;

class SaveLeftovers : public ::testing::Test {
  protected:
    SaveLeftovers() {
        make_dir(real);
        make_dir(real + "/docs");
        make_dir(tmp / "outside");
        make_symlink(real, link);
        make_symlink(tmp / "outside", real + "/out");
        write_file(real + "/notes.md", "mine\n");
        write_file(real + "/docs/draft.md", "draft\n");
    }

    std::string call(const Json& paths) const {
        return commands.call("save_leftovers", {{"root", link}, {"paths", paths}});
    }

    TempDir tmp;
    Writers writers{tmp / "bin"};
    const std::string real = tmp / "real";
    const std::string link = tmp / "linked";  // the project as the user opened it
    Commands commands;
};

TEST_F(SaveLeftovers, DeadWritersTemporaryFilesGoAndCopiesAreNamedUnderTheProjectAsOpened) {
    struct Case {
        std::string_view name;
        std::string path;
        bool gone;
    } cases[] = {
        {"ended writer of a tab's file", real + "/" + temp_of("notes.md", writers.gone), true},
        {"in a folder below", real + "/docs/" + temp_of("draft.md", writers.other), true},
        {"a writer still at work", real + "/" + temp_of("notes.md", writers.kivo), false},
        {"a file without a tab", real + "/" + temp_of("other.md", writers.gone), false},
        {"a copy of the old text", real + "/" + copy_of("notes.md", writers.gone), false},
        {"beside a folder outside the project", tmp / "outside/" + temp_of("x.md", writers.gone),
         false},
    };
    for (const Case& c : cases) write_file(c.path, "half");
    ::chmod((real + "/" + copy_of("notes.md", writers.gone)).c_str(), secure_fs::kWholeCopyMode);
    write_file(real + "/docs/" + copy_of("draft.md", writers.other), "dr");  // cut short: 0644

    std::string answer = call({link + "/notes.md", link + "/docs/draft.md", link + "/out/x.md",
                               tmp / "elsewhere/y.md", link + "/missing/z.md"});
    Json expected = Json::array();
    expected.push_back({{"path", link + "/notes.md"},
                        {"copy", link + "/" + copy_of("notes.md", writers.gone)},
                        {"whole", true}});
    expected.push_back({{"path", link + "/docs/draft.md"},
                        {"copy", link + "/docs/" + copy_of("draft.md", writers.other)},
                        {"whole", false}});
    EXPECT_EQ(answer, ok_json(expected));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(!exists_no_follow(c.path), c.gone);
    }
    // A copy is the user's to remove: asked again, the start names it again.
    EXPECT_EQ(call({link + "/notes.md"}), ok_json(Json::array({expected[0]})));
}

}  // namespace
}  // namespace workspace_test
