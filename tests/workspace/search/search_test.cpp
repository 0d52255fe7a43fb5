// Text search on real trees: ripgrep and the built-in search side by side (the latter with a
// PATH that holds no rg), fake rg programs at the process boundary, and the command's limits.
#include "workspace/search/search.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <tuple>

#include "../../as_user.h"
#include "../../test_tree.h"
#include "base/process.h"
#include "base/utf8.h"
#include "command/command.h"
#include "workspace/search/commands.h"

using services_test::PathScope;
using services_test::TempDir;
using services_test::write_file;
using workspace::SearchHit;

namespace {

bool rg_installed() {
    const char* path = ::getenv("PATH");
    return process::find_in_path("rg", path ? path : "").has_value();
}

// Runs `body` once with rg on PATH (when installed) and once with a PATH that holds no rg, so
// that the built-in search answers.
template <class Body>
void for_each_searcher(Body body) {
    for (bool with_rg : {true, false}) {
        SCOPED_TRACE(with_rg ? "rg" : "built-in");
        if (with_rg && !rg_installed()) continue;
        std::optional<PathScope> scope;
        if (!with_rg) scope.emplace("/nonexistent");
        body();
    }
}

#define REQUIRE_RG() \
    if (!rg_installed()) GTEST_SKIP() << "rg is not installed"

using HitKey = std::tuple<std::string, uint64_t, std::string>;

std::vector<HitKey> sorted(const std::vector<SearchHit>& hits) {
    std::vector<HitKey> keys;
    for (const auto& h : hits) keys.emplace_back(h.path, h.line, h.text);
    std::sort(keys.begin(), keys.end());
    return keys;
}

bool has_path(const std::vector<SearchHit>& hits, const std::string& path) {
    return std::any_of(hits.begin(), hits.end(),
                       [&](const SearchHit& h) { return h.path == path; });
}

// A project both searchers must agree on: no hidden entries, no ignore files, no skipped
// folders, at most 50 matches per file, lower-case queries.
void make_common_tree(const TempDir& t) {
    write_file(t / "src/main.c",
               "int x;\n    int needle = 1;\nno match here\n\tNEEDLE upper\n"
               "a:b: needle :c:d\n");
    write_file(t / "src/deep/nested/file.txt", "needle at depth\n");
    write_file(t / "docs/readme.md", "Needle in docs, trailing space   \n");
    write_file(t / "crlf.txt", "needle crlf\r\nsecond\r\nlast needle\r");
    write_file(t / "long.txt", std::string(300, 'x') + " needle " + std::string(200, 'y') + "\n");
    write_file(t / "unicode.txt",
               "\xE3\x80\x80  \xC3\x9Cn\xC3\xAF"
               "c\xC3\xB6"
               "d\xC3\xA9 NEEDLE \xE2\x9C\x93\n"
               "\xC3\xBCn\xC3\xAF"
               "c\xC3\xB6"
               "d\xC3\xA9 lower\n");
    write_file(t / "colon:name.txt", "needle in a file whose name holds a colon\n");
    write_file(t / "dash.txt", "--files is text here\n-e too\n");
}

}  // namespace

TEST(TextSearch, RipgrepAndBuiltInGiveTheSameHitsOnACommonTree) {
    REQUIRE_RG();
    TempDir t;
    make_common_tree(t);
    for (std::string query : {"needle",
                              "\xC3\xBCn\xC3\xAF"
                              "c\xC3\xB6"
                              "d\xC3\xA9",
                              "--files", "-e", "b: n"}) {
        SCOPED_TRACE(query);
        auto rg = workspace::ripgrep_search(t.path(), query, 300, false);
        ASSERT_TRUE(rg.has_value());
        std::vector<SearchHit> builtin;
        {
            PathScope no_rg("/nonexistent");
            ASSERT_FALSE(workspace::ripgrep_search(t.path(), query, 300, false).has_value());
            builtin = workspace::search_project(t.path(), query, 300);
        }
        EXPECT_FALSE(rg->empty());
        EXPECT_EQ(sorted(*rg), sorted(builtin));
    }
}

TEST(TextSearch, HitsCarryPathLineAndTrimmedCutText) {
    TempDir t;
    make_common_tree(t);
    for_each_searcher([&] {
        auto hits = workspace::search_project(t.path(), "needle", 300);
        auto keys = sorted(hits);
        auto find = [&](const std::string& path, uint64_t line) -> std::string {
            for (const auto& [p, l, text] : keys)
                if (p == path && l == line) return text;
            return "<missing>";
        };
        EXPECT_EQ(find(t / "src/main.c", 2), "int needle = 1;");
        EXPECT_EQ(find(t / "src/main.c", 4), "NEEDLE upper");
        // Colons inside the line stay in the text; the line number is the line's own.
        EXPECT_EQ(find(t / "src/main.c", 5), "a:b: needle :c:d");
        EXPECT_EQ(find(t / "colon:name.txt", 1), "needle in a file whose name holds a colon");
        // Trailing white space stays; a '\r' before '\n' goes, a final lone '\r' stays.
        EXPECT_EQ(find(t / "docs/readme.md", 1), "Needle in docs, trailing space   ");
        EXPECT_EQ(find(t / "crlf.txt", 1), "needle crlf");
        EXPECT_EQ(find(t / "crlf.txt", 3), "last needle\r");
        // Leading Unicode white space (an ideographic space) is trimmed too.
        EXPECT_EQ(find(t / "unicode.txt", 1),
                  "\xC3\x9Cn\xC3\xAF"
                  "c\xC3\xB6"
                  "d\xC3\xA9 NEEDLE \xE2\x9C\x93");
        // A line of 508 characters gives its first 200.
        EXPECT_EQ(find(t / "long.txt", 1), std::string(200, 'x'));
        EXPECT_EQ(keys.size(), 10u);
    });
}

TEST(TextSearch, HitTextTrimsTheStartAndCutsByCharacters) {
    EXPECT_EQ(workspace::hit_text(" \t\xC2\xA0x  "), "x  ");
    std::string wide;
    for (int i = 0; i < 250; ++i) wide += "\xC3\xA9";
    EXPECT_EQ(workspace::hit_text(wide).size(), 400u);  // 200 two-byte characters
    EXPECT_EQ(base::trim(" \xE3\x80\x80 a b \n"), "a b");
}

TEST(TextSearch, QueriesThatLookLikeOptionsArePatterns) {
    TempDir t;
    make_common_tree(t);
    for_each_searcher([&] {
        auto files = workspace::search_project(t.path(), "--files", 300);
        ASSERT_EQ(files.size(), 1u);
        EXPECT_EQ(files[0].path, t / "dash.txt");
        EXPECT_EQ(files[0].line, 1u);
        auto e = workspace::search_project(t.path(), "-e", 300);
        ASSERT_EQ(e.size(), 1u);
        EXPECT_EQ(e[0].line, 2u);
    });
}

TEST(TextSearch, AQueryHoldingANulIsSearchedWhole) {
    TempDir t;
    write_file(t / "f.txt", "ab\nabc\n");
    // Cut at the NUL, the query would find both lines.
    for_each_searcher([&] {
        EXPECT_TRUE(workspace::search_project(t.path(), std::string("ab\0c", 4), 300).empty());
    });
}

TEST(TextSearch, DifferencesAreOnlyTheOnesRipgrepBrings) {
    REQUIRE_RG();
    TempDir t;
    write_file(t / "plain.txt", "needle\n");
    write_file(t / ".hidden.txt", "needle\n");
    write_file(t / ".ignore", "ignored.txt\n");
    write_file(t / "ignored.txt", "needle\n");
    write_file(t / "node_modules/pkg/index.js", "needle\n");
    write_file(t / ".cache/x.txt", "needle\n");
    write_file(t / "case.txt", "NeedleCase\n");
    std::string sixty;
    for (int i = 0; i < 60; ++i) sixty += "needle " + std::to_string(i) + "\n";
    write_file(t / "many.txt", sixty);

    auto rg = *workspace::ripgrep_search(t.path(), "needle", 300, false);
    std::vector<SearchHit> builtin;
    {
        PathScope no_rg("/nonexistent");
        builtin = workspace::search_project(t.path(), "needle", 300);
    }
    EXPECT_TRUE(has_path(rg, t / "plain.txt"));
    EXPECT_TRUE(has_path(builtin, t / "plain.txt"));
    // Hidden files and ignore files: rg leaves them out, the built-in search does not.
    EXPECT_FALSE(has_path(rg, t / ".hidden.txt"));
    EXPECT_TRUE(has_path(builtin, t / ".hidden.txt"));
    EXPECT_FALSE(has_path(rg, t / "ignored.txt"));
    EXPECT_TRUE(has_path(builtin, t / "ignored.txt"));
    // The built-in search skips dependency folders and hidden folders.
    EXPECT_TRUE(has_path(rg, t / "node_modules/pkg/index.js"));
    EXPECT_FALSE(has_path(builtin, t / "node_modules/pkg/index.js"));
    EXPECT_FALSE(has_path(rg, t / ".cache/x.txt"));
    EXPECT_FALSE(has_path(builtin, t / ".cache/x.txt"));
    // 50 matches per file for rg only.
    auto count_in = [&](const std::vector<SearchHit>& hits, const std::string& path) {
        return std::count_if(hits.begin(), hits.end(),
                             [&](const SearchHit& h) { return h.path == path; });
    };
    EXPECT_EQ(count_in(rg, t / "many.txt"), 50);
    EXPECT_EQ(count_in(builtin, t / "many.txt"), 60);
    // An upper-case letter makes rg case-sensitive; the built-in search ignores case always.
    auto rg_upper = *workspace::ripgrep_search(t.path(), "Needle", 300, false);
    EXPECT_EQ(rg_upper.size(), 1u);
    PathScope no_rg("/nonexistent");
    EXPECT_GT(workspace::search_project(t.path(), "Needle", 300).size(), 60u);
}

TEST(TextSearch, LimitsHoldForBothSearchers) {
    TempDir t;
    std::string forty;
    for (int i = 0; i < 40; ++i) forty += "match line " + std::to_string(i) + "\n";
    for (int f = 0; f < 10; ++f) write_file(t / ("f" + std::to_string(f) + ".txt"), forty);
    for_each_searcher([&] {
        auto big = workspace::search_in_files(t.path(), "match", 1000);
        EXPECT_FALSE(big.error);
        EXPECT_EQ(big.hits.size(), 300u);
        EXPECT_EQ(workspace::search_in_files(t.path(), "match", 7).hits.size(), 7u);
        EXPECT_TRUE(workspace::search_in_files(t.path(), "match", 0).hits.empty());
    });
}

TEST(TextSearch, CommandChecksQueryAndRoot) {
    TempDir t;
    write_file(t / "a.txt", "   \n" + std::string(4096, 'q') + "\n");
    struct Case {
        std::string name;
        std::string root;
        std::string query;
        std::optional<std::string> error;
        size_t hits;
    };
    const Case cases[] = {
        {"spaces only", t.path(), "   \t ", std::nullopt, 0},
        {"4097 bytes", t.path(), std::string(4097, 'q'), "query-too-long", 0},
        // Blank is tested before length: 5000 spaces are no error.
        {"long blank", t.path(), std::string(5000, ' '), std::nullopt, 0},
        {"4096 bytes", t.path(), std::string(4096, 'q'), std::nullopt, 1},
        {"missing root", t / "nope", "q", std::nullopt, 0},
        {"root is a file", t / "a.txt", "q", std::nullopt, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto answer = workspace::search_in_files(c.root, c.query, 300);
        EXPECT_EQ(answer.error, c.error);
        EXPECT_EQ(answer.hits.size(), c.hits);
    }
}

TEST(TextSearch, BinaryFilesAreSkippedByBoth) {
    TempDir t;
    write_file(t / "bin.dat", std::string("needle\0\x01\x02 needle\n", 16));
    write_file(t / "text.txt", "needle\n");
    for_each_searcher([&] {
        auto hits = workspace::search_project(t.path(), "needle", 300);
        ASSERT_EQ(hits.size(), 1u);
        EXPECT_EQ(hits[0].path, t / "text.txt");
    });
}

TEST(TextSearch, OutputThatIsNotUtf8FallsBackToTheBuiltInSearch) {
    REQUIRE_RG();
    TempDir t;
    write_file(t / "latin1.txt", "needle caf\xE9\n");
    write_file(t / ".hidden.txt", "needle\n");
    // rg prints the Latin-1 line as bytes: its output is unusable for the folder.
    EXPECT_FALSE(workspace::ripgrep_search(t.path(), "needle", 300, false).has_value());
    auto hits = workspace::search_project(t.path(), "needle", 300);
    // The built-in search answered: it reads hidden files and skips the non-UTF-8 one.
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].path, t / ".hidden.txt");
}

TEST(TextSearch, FailingRipgrepIsReplacedByTheBuiltInSearch) {
    TempDir t, bin;
    write_file(t / "real.txt", "needle\n");
    const std::string fake_match =
        R"({"type":"match","data":{"path":{"text":"/fake/path"},"lines":{"text":"needle\n"},"line_number":1}})";
    struct Case {
        std::string name;
        std::string script;
    };
    const Case cases[] = {
        {"exit 2 after a match", "printf '%s\\n' '" + fake_match + "'; exit 2"},
        {"killed by a signal", "printf '%s\\n' '" + fake_match + "'; kill -9 $$"},
        {"not JSON", "echo 'garbage:1:needle'; exit 0"},
        {"bytes path",
         R"(echo '{"type":"match","data":{"path":{"bytes":"/w=="},"lines":{"text":"x"},"line_number":1}}')"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(bin / "rg", "#!/bin/sh\n" + c.script + "\n");
        ::chmod((bin / "rg").c_str(), 0755);
        PathScope fake(bin.path() + ":/usr/bin:/bin");
        EXPECT_FALSE(workspace::ripgrep_search(t.path(), "needle", 300, false).has_value());
        auto hits = workspace::search_project(t.path(), "needle", 300);
        ASSERT_EQ(hits.size(), 1u);
        EXPECT_EQ(hits[0].path, t / "real.txt");
    }
    // Once the limit is reached, the exit status no longer matters (a match is answered as ever
    // only where the file holds its line).
    const std::string real_match =
        R"({"type":"match","data":{"path":{"text":")" + (t / "real.txt") +
        R"("},"lines":{"text":"needle\n"},"line_number":1,"absolute_offset":0}})";
    write_file(bin / "rg", "#!/bin/sh\nprintf '%s\\n' '" + real_match + "'; exit 2\n");
    PathScope fake(bin.path() + ":/usr/bin:/bin");
    auto one = workspace::ripgrep_search(t.path(), "needle", 1, false);
    ASSERT_TRUE(one.has_value());
    ASSERT_EQ(one->size(), 1u);
    EXPECT_EQ((*one)[0].path, t / "real.txt");
}

// What ripgrep prints is answered only where the searched folder, opened without a link, holds
// it: a line from elsewhere, or one the file no longer holds there, is not.
TEST(TextSearch, RipgrepsLinesAreAnsweredOnlyWhereTheFolderHoldsThem) {
    TempDir t, bin, elsewhere;
    write_file(t / "real.txt", "first\nneedle here\n");
    write_file(elsewhere / "real.txt", "first\nneedle OUT!\n");
    auto match = [](const std::string& path, const std::string& line, int offset) {
        return R"({"type":"match","data":{"path":{"text":")" + path + R"("},"lines":{"text":")" +
               line + R"(\n"},"line_number":2,"absolute_offset":)" + std::to_string(offset) + "}}";
    };
    struct Case {
        std::string name;
        std::string printed;
        size_t answered;
    } cases[] = {
        {"the line where the file holds it", match(t / "real.txt", "needle here", 6), 1},
        {"a file outside the folder", match(elsewhere / "real.txt", "needle OUT!", 6), 0},
        {"the folder's file, read through a link", match(t / "real.txt", "needle OUT!", 6), 0},
        {"another place in the file", match(t / "real.txt", "needle here", 0), 0},
        {"a path climbing out",
         match(t / "../" + elsewhere.path().substr(elsewhere.path().rfind('/') + 1) + "/real.txt",
               "needle OUT!", 6),
         0},
        {"no offset to look at",
         R"({"type":"match","data":{"path":{"text":")" + (t / "real.txt") +
             R"("},"lines":{"text":"needle here\n"},"line_number":2}})",
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(bin / "rg", "#!/bin/sh\nprintf '%s\\n' '" + c.printed + "'\n");
        ::chmod((bin / "rg").c_str(), 0755);
        PathScope fake(bin.path() + ":/usr/bin:/bin");
        auto hits = workspace::ripgrep_search(t.path(), "needle", 300, false);
        ASSERT_TRUE(hits.has_value());
        ASSERT_EQ(hits->size(), c.answered);
        if (c.answered) {
            EXPECT_EQ((*hits)[0].text, "needle here");
        }
    }
}

// A folder of the project, and its context folder, swapped for links to folders outside, again
// and again while searches run: no search ever answers a line from outside.
TEST(TextSearch, AFolderSwappedForALinkNeverGivesTextFromOutside) {
    TempDir t, outside, outside_notes;
    for (int i = 0; i < 40; ++i) {
        write_file(t / ("sub/f" + std::to_string(i) + ".txt"), "needle inside\n");
        write_file(outside / ("f" + std::to_string(i) + ".txt"), "needle OUTSIDE\n");
        write_file(t / (".kivo-context/n" + std::to_string(i) + ".md"), "needle inside note\n");
        write_file(outside_notes / ("n" + std::to_string(i) + ".md"), "needle OUTSIDE note\n");
    }
    std::atomic<bool> stop{false};
    std::thread swapper([&] {
        const std::pair<std::string, std::string> swaps[] = {
            {t / "sub", outside.path()}, {t / ".kivo-context", outside_notes.path()}};
        while (!stop.load()) {
            for (const auto& [folder, target] : swaps) {
                const std::string aside = folder + ".real";
                if (std::rename(folder.c_str(), aside.c_str()) != 0) continue;
                if (::symlink(target.c_str(), folder.c_str()) == 0) {
                    std::this_thread::yield();
                    ::unlink(folder.c_str());
                }
                if (std::rename(aside.c_str(), folder.c_str()) != 0) return;
            }
        }
    });
    size_t searched = 0, answered = 0;
    for_each_searcher([&] {
        for (int round = 0; round < 150; ++round) {
            auto answer = workspace::search_in_files(t.path(), "needle", 300);
            ++searched;
            for (const SearchHit& hit : answer.hits) {
                ++answered;
                ASSERT_EQ(hit.text.find("OUTSIDE"), std::string::npos)
                    << hit.path << ": " << hit.text;
                ASSERT_TRUE(hit.path.starts_with(t.path() + "/")) << hit.path;
            }
        }
    });
    stop = true;
    swapper.join();
    EXPECT_GT(searched, 0u);
    EXPECT_GT(answered, 0u);
}

// Files and folders the user may not read are passed over, and counted: the answer says how
// many could not be read. Run as an ordinary user, whom the system refuses.
TEST(TextSearch, SaysHowManyFilesAndFoldersCouldNotBeRead) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to become an ordinary user";
    TempDir t;
    ::chmod(t.path().c_str(), 0755);
    write_file(t / "open.txt", "needle\n");
    write_file(t / "locked.txt", "needle\n");
    write_file(t / "shut/inside.txt", "needle\n");
    write_file(t / "src/also-locked.txt", "needle\n");
    for (const char* dir : {"shut", "src"}) ::chmod((t / dir).c_str(), 0755);
    ::chmod((t / "open.txt").c_str(), 0644);
    ::chmod((t / "locked.txt").c_str(), 0);
    ::chmod((t / "src/also-locked.txt").c_str(), 0);
    ::chmod((t / "shut").c_str(), 0);
    for_each_searcher([&] {
        std::string answer = test_support::as_user([&] {
            auto found = workspace::search_in_files(t.path(), "needle", 300);
            std::string out = "unreadable " + std::to_string(found.unreadable);
            for (const auto& hit : found.hits) out += " " + hit.path;
            return out;
        });
        EXPECT_EQ(answer, "unreadable 3 " + (t / "open.txt"));
    });
    ::chmod((t / "shut").c_str(), 0755);
    // The command says it when asked to; its plain answer stays the list of hits.
    command::CommandRegistry registry;
    workspace::register_search_commands(registry);
    command::Json args = {
        {"root", t.path()}, {"query", "needle"}, {"max", 10}, {"unreadable", true}};
    auto counted =
        registry.find("search_in_files")->handler(command::Args("search_in_files", args));
    ASSERT_TRUE(counted.ok()) << counted.error();
    EXPECT_EQ((*counted)["unreadable"], 0);  // root reads everything
    EXPECT_EQ((*counted)["hits"].size(), 4u);
}

TEST(TextSearch, ContextFolderFollowsTheProjectAndIsSearchedWhole) {
    TempDir t;
    write_file(t / "a.txt", "needle\nneedle\n");
    write_file(t / ".kivo-context/note.md", "needle in a note\n");
    write_file(t / ".kivo-context/.hidden.md", "needle hidden note\n");
    for_each_searcher([&] {
        auto hits = workspace::search_project(t.path(), "needle", 300);
        ASSERT_EQ(hits.size(), 4u);
        EXPECT_EQ(hits[0].path, t / "a.txt");
        EXPECT_EQ(hits[1].path, t / "a.txt");
        EXPECT_TRUE(has_path(hits, t / ".kivo-context/note.md"));
        EXPECT_TRUE(has_path(hits, t / ".kivo-context/.hidden.md"));
        // The project pass already gives `max` hits: the context folder is not searched.
        auto two = workspace::search_project(t.path(), "needle", 2);
        ASSERT_EQ(two.size(), 2u);
        EXPECT_EQ(two[1].path, t / "a.txt");
    });
}

TEST(TextSearch, ContextFolderThatIsALinkIsNotSearched) {
    TempDir t, elsewhere;
    write_file(elsewhere / "note.md", "needle outside\n");
    ASSERT_EQ(::symlink(elsewhere.path().c_str(), (t / ".kivo-context").c_str()), 0);
    PathScope no_rg("/nonexistent");
    EXPECT_TRUE(workspace::search_project(t.path(), "needle", 300).empty());
}

TEST(TextSearch, BuiltInSearchReadsNoLinkedFileOrFolder) {
    TempDir t, elsewhere;
    write_file(elsewhere / "secret.txt", "needle outside\n");
    ASSERT_EQ(::symlink((elsewhere / "secret.txt").c_str(), (t / "file-link.txt").c_str()), 0);
    ASSERT_EQ(::symlink(elsewhere.path().c_str(), (t / "folder-link").c_str()), 0);
    ASSERT_EQ(::mkfifo((t / "fifo").c_str(), 0600), 0);
    write_file(t / "real.txt", "needle\n");
    PathScope no_rg("/nonexistent");
    auto hits = workspace::naive_search(t.path(), "needle", 10);
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].path, t / "real.txt");
}

TEST(TextSearch, BuiltInSearchLowerCasesFullUnicode) {
    TempDir t;
    // U+0130 lower-cases to "i" and a combining dot; a final capital sigma to a final small one.
    write_file(t / "a.txt", "\xC4\xB0stanbul\nO\xCE\xA3\n");
    PathScope no_rg("/nonexistent");
    EXPECT_EQ(workspace::naive_search(t.path(), "i\xCC\x87stanbul", 10).size(), 1u);
    EXPECT_EQ(workspace::naive_search(t.path(), "o\xCF\x82", 10).size(), 1u);
}

TEST(TextSearch, CommandAnswersHitRecords) {
    TempDir t;
    write_file(t / "a.txt", "  needle\n");
    command::CommandRegistry registry;
    workspace::register_search_commands(registry);
    const command::Command* search = registry.find("search_in_files");
    ASSERT_NE(search, nullptr);
    EXPECT_EQ(search->runs_on, command::RunsOn::pool);
    command::Json args = {{"root", t.path()}, {"query", "needle"}, {"max", 10}};
    auto answer = search->handler(command::Args("search_in_files", args));
    ASSERT_TRUE(answer.ok()) << answer.error();
    EXPECT_EQ(*answer, command::Json::parse(R"([{"path":")" + t.path() +
                                        R"(/a.txt","line":1,"text":"needle"}])"));
    command::Json too_long = {{"root", t.path()}, {"query", std::string(5000, 'x')}, {"max", 10}};
    auto refused = search->handler(command::Args("search_in_files", too_long));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "query-too-long");
}

TEST(SearchCommands, RegisteredOnThePool) {
    command::CommandRegistry registry;
    workspace::register_search_commands(registry);
    for (const char* name : {"search_in_files", "list_files_recursive"}) {
        SCOPED_TRACE(name);
        const command::Command* c = registry.find(name);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->runs_on, command::RunsOn::pool);
    }
}
