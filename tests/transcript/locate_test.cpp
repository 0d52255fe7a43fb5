// Finding a session's transcript: the claude project key and folder, the codex search with its
// order, depth and budget, and the command's answers for sessions without a transcript.
#include "helpers.h"
#include "transcript/transcript.h"

using namespace agents_test;
using transcript::AgentEnv;

// The key is the folder path with every character outside ASCII letters and digits turned into one
// dash. The replacement counts characters, not bytes: in "/tmp/café x" the two-byte é gives one
// dash and the space another, hence "-tmp-caf--x". Letters keep their case, and a path that is not
// valid UTF-8 has no key at all.
TEST(TranscriptLocate, ClaudeProjectKeys) {
    struct Case {
        const char* name;
        std::string cwd;
        std::optional<std::string> key;
    };
    const Case cases[] = {
        {"dots and slashes", "/Users/me/my.project", "-Users-me-my-project"},
        {"one dash per character, also a two-byte one", "/tmp/caf\xc3\xa9 x", "-tmp-caf--x"},
        {"three-byte character", "/a\xe2\x82\xac", "-a-"},
        {"digits kept", "/w/v2_0", "-w-v2-0"},
        {"not UTF-8", "/a\xff", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(transcript::claude_project_key(c.cwd), c.key);
    }
}

TEST(TranscriptLocate, ClaudeTranscriptByItsExactName) {
    TempDir home;
    std::string claude = home / ".claude";
    std::string project = claude + "/projects/-work-app";
    write(project + "/" + kIdC + ".jsonl", "{}\n");
    // This name ends in the id as well, so a lookup by suffix, as the codex search does, would
    // wrongly accept it for kIdA.
    write(project + "/other-" + kIdA + ".jsonl", "{}\n");
    fs::create_directories(home / "outside/-work-link");
    // The linked folder really holds a file of the right name, so the refusal below can only come
    // from where the link leads, not from a missing file.
    write(home / "outside/-work-link/" + kIdA + ".jsonl", "{}\n");
    fs::create_symlink(home / "outside/-work-link", claude + "/projects/-work-link");

    EXPECT_EQ(transcript::claude_transcript(claude, kIdC, "/work/app"),
              project + "/" + kIdC + ".jsonl");
    // Only the exact name counts; a project folder leading outside the projects folder none.
    EXPECT_EQ(transcript::claude_transcript(claude, kIdA, "/work/app"), std::nullopt);
    EXPECT_EQ(transcript::claude_transcript(claude, kIdA, "/work/link"), std::nullopt);
    EXPECT_EQ(transcript::claude_transcript(claude, kIdC, "/work/none"), std::nullopt);
}

// Names are visited in descending order, which makes the date folders run from newest to oldest.
// The 2026 branch is entered first but has its match too deep, so the search must go back and
// carry on in 2025; 2024 comes too late to matter. In the 2025 folder rollout-c sorts after
// rollout-b but ends in another id, so it is passed over.
TEST(TranscriptLocate, CodexSearchTakesTheNameThatSortsLast) {
    TempDir home;
    std::string sessions = home / "codex/sessions";
    std::string suffix = std::string("-") + kIdA + ".jsonl";
    write(sessions + "/2024/12/31/rollout-a" + suffix, "{}\n");
    write(sessions + "/2025/01/02/rollout-b" + suffix, "{}\n");
    write(sessions + "/2025/01/02/rollout-c-" + std::string(kIdB) + ".jsonl", "{}\n");
    // Four levels down is beyond the search.
    write(sessions + "/2026/01/01/deep/rollout-d" + suffix, "{}\n");
    EXPECT_EQ(transcript::codex_transcript(home / "codex", kIdA),
              sessions + "/2025/01/02/rollout-b" + suffix);

    AgentEnv env{home.path(), home / "codex", std::nullopt};
    // The working folder is left empty because a codex transcript is found by its id alone.
    EXPECT_EQ(transcript::resolve_transcript(env, "codex", kIdB, ""),
              sessions + "/2025/01/02/rollout-c-" + kIdB + ".jsonl");
    // CODEX_HOME wins over HOME; without either there is nothing to search.
    EXPECT_EQ(transcript::resolve_transcript({home.path(), home / "none", std::nullopt}, "codex", kIdA, ""),
              std::nullopt);
    EXPECT_EQ(transcript::resolve_transcript({}, "codex", kIdA, ""), std::nullopt);
}

TEST(TranscriptLocate, CodexSearchGivesUpAfterItsBudget) {
    TempDir dir;
    // "a-<id>.jsonl" sorts before every filler, so it is examined last.
    std::string suffix = std::string("-") + kIdA + ".jsonl";
    write(dir / ("a" + suffix), "");
    // The fillers f00000 to f19998 and the one match make 20,000 entries, exactly the budget, so
    // the match is still reached as the last of them.
    for (int i = 0; i < 19'999; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "f%05d", i);
        // The temporary stream creates an empty file and closes it at the end of the statement, so
        // the loop does not pile up open descriptors.
        std::ofstream(dir / name);
    }
    uint64_t counter = 0;
    EXPECT_EQ(transcript::find_newest_match(dir.path(), suffix, 3, counter), dir / ("a" + suffix));
    EXPECT_EQ(counter, 20'000u);
    // Entry 20,001 also sorts before the match in visiting order, so the budget runs out one entry
    // short of it and the search answers nothing although the file exists.
    std::ofstream(dir / "f19999");
    // The search adds to the caller's counter; without this reset the second call would start with
    // its budget already spent.
    counter = 0;
    EXPECT_EQ(transcript::find_newest_match(dir.path(), suffix, 3, counter), std::nullopt);
}

TEST(TranscriptLocate, SessionsWithoutATranscriptAnswerNull) {
    TempDir home;
    AgentEnv env{home.path(), std::nullopt, std::nullopt};
    struct Case {
        const char* name;
        std::string agent;
        std::string id;
    };
    const Case cases[] = {
        {"grok has none", "grok", kIdA},
        {"agent names are case-sensitive", "Claude", kIdA},
        {"empty agent", "", kIdA},
        {"id one short", "claude", std::string(kIdA).substr(1)},
        {"braces around the id", "codex", std::string("{") + kIdA + "}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Null means that the agent or id can have no transcript; a valid pair whose file is
        // absent gets a chunk with found set to false instead.
        EXPECT_TRUE(read_answer(env, c.agent, c.id, "/w", std::nullopt).is_null());
    }
    // A well-formed session whose file is not there: the not-found chunk.
    auto missing = read_answer(env, "claude", kIdA, "/w", std::nullopt);
    EXPECT_EQ(missing["found"], false);
    EXPECT_EQ(missing["reset"], true);
}

TEST(TranscriptLocate, ReadsAClaudeTranscriptThroughTheCommandBody) {
    TempDir home;
    std::string path = write(home / ".claude/projects/-w/" + std::string(kIdC) + ".jsonl", "{\"x\":1}\n");
    AgentEnv env{home.path(), std::nullopt, std::nullopt};
    auto first = read_answer(env, "claude", kIdC, "/w", std::nullopt);
    EXPECT_EQ(first["path"], path);
    EXPECT_EQ(first["lines"], command::Json::array({"{\"x\":1}"}));
    std::ofstream(path, std::ios::app) << "{\"y\":2}\n";
    // The first line takes 8 bytes with its newline, so this read starts at 8 and returns only the
    // appended line, leaving the offset at 16.
    auto next = read_answer(env, "claude", kIdC, "/w", first["offset"].get<uint64_t>());
    EXPECT_EQ(next["lines"], command::Json::array({"{\"y\":2}"}));
    EXPECT_EQ(next["reset"], false);
    // Truncated by the agent (or replaced): the reader starts over.
    write(path, "{\"z\":3}\n");
    // The rewritten file has 8 bytes, so the saved offset 16 lies past its end; that is what makes
    // the reader start over and report a reset.
    auto again = read_answer(env, "claude", kIdC, "/w", next["offset"].get<uint64_t>());
    EXPECT_EQ(again["lines"], command::Json::array({"{\"z\":3}"}));
    EXPECT_EQ(again["reset"], true);
}
