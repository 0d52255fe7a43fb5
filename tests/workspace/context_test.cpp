// The context folder with its git exclude line, in real repositories (a project at the top and
// in subfolders), and the private notes folder with its project key.
#include "workspace/context.h"

#include <stdlib.h>

#include "harness.h"

namespace workspace_test {
namespace {

namespace fs = std::filesystem;

// Each test gets a new temporary folder and its own command table, so repositories and their
// exclude files are not shared between tests.
class ContextStorage : public ::testing::Test {
protected:
    // Goes through the command table, so what comes back is the answer as text, which the tests
    // compare with ok_json() or err().
    std::string prepare(const std::string& root) const {
        return commands.call("prepare_context_storage", {{"root", root}});
    }
    // Naming the branch keeps the repository the same whatever default branch the user's git
    // settings give.
    void init_repo(const std::string& dir) const { git(dir, {"init", "-q", "-b", "main"}); }
    // A new repository of its own for each row of a table.
    std::string new_repo() {
        // The folders are r0, r1 and so on in the order of the calls. The table of refusals
        // depends on this, as it later opens r2, r5, r6 and r7 by name.
        std::string repo = tmp / ("r" + std::to_string(m_repos++));
        make_dir(repo);
        init_repo(repo);
        return repo;
    }
    // What git would add: the context folder must not appear once it holds a file.
    std::string untracked(const std::string& dir) const {
        // With "all", git lists single files and not just the untracked folder that holds them.
        // Empty folders are not listed in any case, so a test must put a file in the context
        // folder before asking.
        return git(dir, {"status", "--porcelain", "--untracked-files=all"});
    }

    TempDir tmp;
    Commands commands;

private:
    int m_repos = 0;
};

TEST_F(ContextStorage, OutsideGitTheFolderIsMadeWithoutAnExcludeLine) {
    make_dir(tmp / "plain");
    EXPECT_EQ(prepare(tmp / "plain"), ok_json(tmp / "plain/.kivo-context"));
    EXPECT_TRUE(fs::is_directory(tmp / "plain/.kivo-context"));
    EXPECT_FALSE(exists_no_follow(tmp / "plain/.git"));
    // Found again as it stands.
    write_file(tmp / "plain/.kivo-context/n.md", "n");
    // The trailing '/' of the root is not doubled in the answer.
    EXPECT_EQ(prepare(tmp / "plain/"), ok_json(tmp / "plain/.kivo-context"));
    EXPECT_EQ(read_file(tmp / "plain/.kivo-context/n.md"), "n");
}

TEST_F(ContextStorage, GitIgnoresTheFolderAtTheTopAndInSubfolders) {
    std::string repo = tmp / "repo";
    make_dir(repo);
    init_repo(repo);
    struct Case {
        std::string_view name;
        std::string project, line;
    } cases[] = {
        {"top of the work tree", "", "/.kivo-context/"},
        {"a subfolder", "apps/web", "/apps/web/.kivo-context/"},
        // Pattern characters in folder names match only themselves.
        {"pattern characters", "odd [1]*?\\x", "/odd \\[1]\\*\\?\\\\x/.kivo-context/"},
        {"not ASCII", "projekt žluťoučký", "/projekt žluťoučký/.kivo-context/"},
    };
    // The rows share one repository, so the expected lines add up. Only the end of the exclude
    // file is compared, because git may have put text of its own at the start when it made the
    // repository.
    std::string lines;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string project = c.project.empty() ? repo : repo + "/" + c.project;
        fs::create_directories(project);
        // The control: despite its name it is not added to git, so it must show up as untracked.
        // Without it, an empty or failed status would look like a working exclude line.
        write_file(project + "/tracked.txt", "t");
        EXPECT_EQ(prepare(project), ok_json(project + "/.kivo-context"));
        write_file(project + "/.kivo-context/shared.md", "for agents");
        lines += c.line + "\n";
        EXPECT_EQ(read_file(repo + "/.git/info/exclude")
                      .substr(read_file(repo + "/.git/info/exclude").size() - lines.size()),
                  lines);
        EXPECT_EQ(untracked(repo).find(".kivo-context"), std::string::npos) << untracked(repo);
        EXPECT_NE(untracked(repo).find("tracked.txt"), std::string::npos);
    }
    // A second call finds its line and writes nothing.
    std::string before = read_file(repo + "/.git/info/exclude");
    EXPECT_EQ(prepare(repo + "/apps/web"), ok_json(repo + "/apps/web/.kivo-context"));
    EXPECT_EQ(read_file(repo + "/.git/info/exclude"), before);
}

TEST_F(ContextStorage, ALinkedWorktreeWritesTheSharedExcludeFile) {
    std::string repo = tmp / "repo";
    make_dir(repo);
    init_repo(repo);
    write_file(repo + "/f", "f");
    git(repo, {"add", "f"});
    git(repo, {"-c", "user.name=t", "-c", "user.email=t@t", "commit", "-q", "-m", "one"});
    // Needs the commit above to check out. The new tree's .git is a file and not a folder, and git
    // reads info/exclude from the main repository for it, so the line has to be written there.
    git(repo, {"worktree", "add", "-q", tmp / "wt"});
    EXPECT_EQ(prepare(tmp / "wt"), ok_json(tmp / "wt/.kivo-context"));
    write_file(tmp / "wt/.kivo-context/x", "x");
    // Entirely empty: f is checked out unchanged, and the context folder's file is ignored.
    EXPECT_EQ(untracked(tmp / "wt"), "");
}

TEST_F(ContextStorage, ExcludeFileIsAppendedOnlyWhenTheExactLineIsMissing) {
    struct Case {
        std::string_view name;
        std::optional<std::string> before;  // none: no exclude file
        // The whole file is compared. "# mine" has no line feed at its end, so one must be added
        // first, or the new line would become part of the comment. A line that differs by one
        // slash does not count as present, but a carriage return at its end is overlooked.
        std::string after;
    } cases[] = {
        {"no file", std::nullopt, "/.kivo-context/\n"},
        {"empty file", "", "/.kivo-context/\n"},
        {"no final line feed", "# mine", "# mine\n/.kivo-context/\n"},
        {"CRLF line is found", "a\r\n/.kivo-context/\r\n", "a\r\n/.kivo-context/\r\n"},
        {"without the leading slash", ".kivo-context/\n", ".kivo-context/\n/.kivo-context/\n"},
        {"without the trailing slash", "/.kivo-context\n", "/.kivo-context\n/.kivo-context/\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string repo = new_repo();
        std::string exclude = repo + "/.git/info/exclude";
        // Takes away any exclude file that git init made, so that each row starts from exactly its
        // own text.
        fs::remove(exclude);
        if (c.before) write_file(exclude, *c.before, 0640);
        EXPECT_EQ(prepare(repo), ok_json(repo + "/.kivo-context"));
        EXPECT_EQ(read_file(exclude), c.after);
        // 0640 is neither mode a new file would get here, so it shows that appending keeps the
        // file's mode.
        EXPECT_EQ(mode_of(exclude), c.before ? 0640u : 0644u);
    }
}

TEST_F(ContextStorage, RefusesWhatIsNotSafeAndCreatesNothingThen) {
    struct Case {
        std::string_view name;
        std::function<void(const std::string& repo)> arrange;
        std::string expected;
    } cases[] = {
        {"context folder is a link to a folder",
         [](const std::string& r) {
             // The link's relative target is resolved from the link's own folder, so this one
             // points inside the project and is refused all the same.
             make_dir(r + "/real");
             make_symlink("real", r + "/.kivo-context");
         },
         err("unsafe-context-storage")},
        {"context folder is a file",
         [](const std::string& r) { write_file(r + "/.kivo-context", ""); },
         err("unsafe-context-storage")},
        {"exclude file is a link",
         [](const std::string& r) {
             write_file(r + "/elsewhere", "");
             fs::remove(r + "/.git/info/exclude");
             make_symlink(r + "/elsewhere", r + "/.git/info/exclude");
         },
         err("unsafe-git-exclude")},
        {"exclude file is a folder",
         [](const std::string& r) {
             fs::remove(r + "/.git/info/exclude");
             make_dir(r + "/.git/info/exclude");
         },
         err("unsafe-git-exclude")},
        {"no info folder", [](const std::string& r) { fs::remove_all(r + "/.git/info"); },
         err(kNoSuchFile)},
        // Links on the way to the exclude file are not followed: the write would land where
        // they point, outside the repository.
        {"info folder is a link out of the project",
         [](const std::string& r) {
             // Stands beside the repository and not in it, as rN-outside.
             make_dir(r + "-outside");
             fs::remove_all(r + "/.git/info");
             make_symlink(r + "-outside", r + "/.git/info");
         },
         err("unsafe-git-exclude")},
        {"info folder is a link to a folder holding an exclude file",
         [](const std::string& r) {
             make_dir(r + "-outside");
             write_file(r + "-outside/exclude", "# theirs\n");
             fs::remove_all(r + "/.git/info");
             make_symlink(r + "-outside", r + "/.git/info");
         },
         err("unsafe-git-exclude")},
        {"git folder is a link to another repository's",
         [](const std::string& r) {
             // The repository still works for git through the link, so the refusal has to come
             // from looking at .git itself and not from a git error.
             fs::rename(r + "/.git", r + "-outside");
             make_symlink(r + "-outside", r + "/.git");
         },
         err("unsafe-git-exclude")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string repo = new_repo();
        c.arrange(repo);
        // The first two rows put something at this path themselves, so the test checks that
        // nothing changed instead of expecting the path to be absent. Links are not followed, so a
        // link counts as present.
        bool had_context = exists_no_follow(repo + "/.kivo-context");
        EXPECT_EQ(prepare(repo), c.expected);
        // For the exclude file rows this fixes the order of work: the exclude file must have been
        // accepted before the context folder is made, or a refusal would leave the folder behind.
        EXPECT_EQ(exists_no_follow(repo + "/.kivo-context"), had_context);
    }
    // The numbers here and below are row positions counted from 0: r2 is the exclude file that is
    // a link. Rows added or moved above them change these names.
    EXPECT_EQ(read_file(tmp / "r2/elsewhere"), "");
    // Nothing was written where the links pointed.
    EXPECT_EQ(names_in(tmp / "r5-outside"), std::vector<std::string>{});
    EXPECT_EQ(names_in(tmp / "r6-outside"), std::vector<std::string>{"exclude"});
    EXPECT_EQ(read_file(tmp / "r6-outside/exclude"), "# theirs\n");
    EXPECT_EQ(read_file(tmp / "r7-outside/info/exclude").find(".kivo-context"), std::string::npos);
}

TEST_F(ContextStorage, ASubmoduleWritesItsOwnExcludeFileInTheSuperproject) {
    std::string inner = new_repo(), super = new_repo();
    write_file(inner + "/f", "f");
    git(inner, {"add", "f"});
    git(inner, {"commit", "-q", "-m", "one"});
    // Newer git versions refuse to clone a submodule from a local path unless this setting allows
    // it.
    git(super, {"-c", "protocol.file.allow=always", "submodule", "add", "-q", inner, "mods/inner"});
    std::string project = super + "/mods/inner";
    EXPECT_EQ(prepare(project), ok_json(project + "/.kivo-context"));
    // The submodule's git folder lies under .git/modules of the outer repository. The line is
    // relative to the submodule's own top, so it is "/.kivo-context/" without mods/inner.
    EXPECT_NE(read_file(super + "/.git/modules/mods/inner/info/exclude").find("/.kivo-context/\n"),
              std::string::npos);
    write_file(project + "/.kivo-context/x", "x");
    EXPECT_EQ(untracked(project), "");
}

TEST_F(ContextStorage, RootErrorsAndTheCallersFormOfTheRoot) {
    write_file(tmp / "file", "");
    EXPECT_EQ(prepare(tmp / "file"), err("not-a-dir"));
    EXPECT_EQ(prepare(tmp / "missing"), err(kNoSuchFile));
    // The link exists but its target does not, which gives a different error from a path that is
    // not there at all.
    make_symlink("missing", tmp / "dangling");
    EXPECT_EQ(prepare(tmp / "dangling"), err("dangling-symlink"));
    make_dir(tmp / "real");
    make_symlink("real", tmp / "via");
    // The answer keeps the root as the caller wrote it, while the folder is made where the link
    // leads.
    EXPECT_EQ(prepare(tmp / "via"), ok_json(tmp / "via/.kivo-context"));
    EXPECT_TRUE(fs::is_directory(tmp / "real/.kivo-context"));
}

TEST_F(ContextStorage, WithoutGitNothingIsCreated) {
    make_dir(tmp / "repo");
    // Must come before PATH is changed, as making the repository needs git itself.
    init_repo(tmp / "repo");
    make_dir(tmp / "empty-bin");
    // A copy is needed: the text getenv points to may change once setenv runs.
    std::string saved = ::getenv("PATH");
    ::setenv("PATH", (tmp / "empty-bin").c_str(), 1);
    // The answer is kept until PATH is restored, so that neither the checks nor later tests run
    // without git.
    std::string answer = prepare(tmp / "repo");
    ::setenv("PATH", saved.c_str(), 1);
    EXPECT_EQ(answer, err(kNoSuchFile));
    // Git is asked before the folder is made, so a missing program leaves the project untouched.
    EXPECT_FALSE(exists_no_follow(tmp / "repo/.kivo-context"));
}

TEST(ProjectKey, NamePartAndHashOfTheRootAsPassed) {
    struct Case {
        // The name part is the last folder's name without spaces and punctuation other than '_'
        // and '-'. It ends after 40 characters, not bytes: 30 dashes and 15 two-byte letters leave
        // 30 + 10 characters, which are 50 bytes. When nothing is left, or the name is not UTF-8,
        // it is "project".
        std::string root, name_part;
    } cases[] = {
        {"/work/Tax Notes (old)", "TaxNotesold"},
        {"/work/Příliš žluťoučký kůň", "Přílišžluťoučkýkůň"},
        {"/work/a_b-c.d", "a_b-cd"},
        {"/work/!!!", "project"},
        {"/", "project"},
        {"", "project"},
        {"/work/..", "project"},
        {"/work/caf\xE9", "project"},
        {"/work/" + std::string(50, 'x'), std::string(40, 'x')},
        {"/work/" + std::string(30, '-') + "ééééééééééééééé", std::string(30, '-') + "éééééééééé"},
        {"/work/project/", "project"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.root);
        std::string key = workspace::project_key(c.root);
        // The last 17 bytes are a '-' and 16 hex digits. This must stop the row on failure, since
        // on a shorter key the subtraction below would wrap around.
        ASSERT_GT(key.size(), 17u);
        EXPECT_EQ(key.substr(0, key.size() - 17), c.name_part);
        EXPECT_EQ(key[key.size() - 17], '-');
    }
    // FNV-1a 64 of the exact text: offset basis for no bytes, and a trailing '/' counts.
    EXPECT_EQ(workspace::project_key(""), "project-cbf29ce484222325");
    // A single round: the offset basis XOR 0x61, times the prime 0x100000001b3, modulo 2^64.
    EXPECT_EQ(workspace::project_key("a"), "a-af63dc4c8601ec8c");
    EXPECT_NE(workspace::project_key("/work/p"), workspace::project_key("/work/p/"));
}

TEST(PrivateNotes, FolderPerProjectUnderTheDataFolder) {
    TempDir app;
    // Fixes the umask so that the mode checked below does not depend on how the tests are started.
    secure_fs_test::UmaskScope mask(022);
    auto dir = workspace::private_notes_dir_in(app.path(), "/work/My Project");
    ASSERT_TRUE(dir) << dir.error();
    EXPECT_EQ(*dir, app / ("private-notes/" + workspace::project_key("/work/My Project")));
    EXPECT_TRUE(fs::is_directory(*dir));
    EXPECT_EQ(mode_of(*dir), 0755u);
    // Calling again finds the folder and gives the same path; an existing folder is not an error.
    EXPECT_EQ(*workspace::private_notes_dir_in(app.path(), "/work/My Project"), *dir);

    struct Case {
        std::string_view name;
        std::function<void(const std::string& notes)> arrange;
    } cases[] = {
        {"the project's folder is a link",
         [](const std::string& notes) {
             make_dir(notes + "/elsewhere");
             make_symlink("elsewhere", notes + "/" + workspace::project_key("/p"));
         }},
        {"the project's folder is a file",
         [](const std::string& notes) {
             write_file(notes + "/" + workspace::project_key("/p"), "");
         }},
        {"the notes folder is a link",
         [](const std::string& notes) {
             fs::remove_all(notes);
             make_dir(notes + "-real");
             make_symlink(notes + "-real", notes);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir other;
        // Made first because the rows put their link or file inside it. The last row removes it
        // again and leaves a link in its place.
        make_dir(other / "private-notes");
        c.arrange(other / "private-notes");
        EXPECT_EQ(workspace::private_notes_dir_in(other.path(), "/p").error(),
                  "unsafe-private-dir");
    }
}

TEST(PrivateNotes, CommandUsesTheAppDataFolder) {
    // Static, so the folder lasts until the process ends, as the path resolved from it does.
    static TempDir data_home;  // the data folder is resolved once per process
    ::setenv("XDG_DATA_HOME", data_home.path().c_str(), 1);
    // XDG_DATA_HOME is set before this, and must be set before anything in the process first asks
    // for the data folder, or the earlier path would be kept.
    Commands commands;
    EXPECT_EQ(commands.call("private_notes_dir", {{"root", "/work/a"}}),
              ok_json(data_home /
                      ("com.brenhol.kivo/private-notes/" + workspace::project_key("/work/a"))));
}

}  // namespace
}  // namespace workspace_test
