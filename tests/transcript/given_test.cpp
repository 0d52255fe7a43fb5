// Reading the file a caller was told about instead of locating it, and reading the part of a
// transcript before the lines a caller holds: both on real files with real links, FIFOs and
// holes, through the command's body.
#include <fcntl.h>
#include <sys/stat.h>

#include "helpers.h"
#include "transcript/transcript.h"

using namespace agents_test;
using transcript::AgentEnv;
using transcript::ReadRequest;

namespace {

// A record of one of three lengths, without its newline.
std::string record(size_t i) {
    std::string head = "{\"n\":" + std::to_string(i) + ",\"pad\":\"";
    return head + std::string(200 + (i * 37) % 1900, 'x') + "\"}";
}

std::vector<std::string> lines_in(const command::Json& chunk) { return chunk["lines"].get<std::vector<std::string>>(); }

}  // namespace

// A path handed back is read when it still names the session's transcript inside the agent's
// folder; anything else is not read at all: the session's own transcript is located instead and
// read from its end, so no position meant for another file is applied to it.
TEST(TranscriptGiven, OnlyTheSessionsOwnTranscriptIsReadFromAGivenPath) {
    TempDir home;
    AgentEnv env{home.path(), home / "codex", std::nullopt};
    std::string project = home / ".claude/projects/-w";
    std::string own = write(project + "/" + kIdA + ".jsonl", "{\"own\":1}\n{\"own\":2}\n");
    std::string other = write(project + "/" + kIdB + ".jsonl", "{\"other\":1}\n{\"other\":2}\n");
    std::string outside = write(home / "notes/" + kIdA + ".jsonl", "{\"outside\":1}\n{\"outside\":2}\n");
    fs::create_directories(home / "elsewhere");
    write(home / ("elsewhere/" + std::string(kIdA) + ".jsonl"), "{\"linked\":1}\n{\"linked\":2}\n");
    fs::create_symlink(home / "elsewhere", home / ".claude/projects/-link");
    std::string fifo = home / ".claude/projects/-fifo/" + kIdA + ".jsonl";
    fs::create_directories(home / ".claude/projects/-fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::string rollout = write(home / "codex/sessions/2026/12/18/rollout-2026-12-18T00-00-00-" + kIdA + ".jsonl",
                                "{\"codex\":1}\n{\"codex\":2}\n");
    fs::create_symlink(own, project + "/" + kIdC + ".jsonl");
    fs::create_symlink(home / ".claude", home / "alias");

    struct Case {
        const char* name;
        std::string agent;
        std::string path;
        std::string read;  // the path of the file whose lines come back
        bool from_offset;  // read on from the caller's offset, as opposed to afresh from the end
    };
    const Case cases[] = {
        {"the transcript itself", "claude", own, own, true},
        // The command answers canonical paths; another spelling of one is located afresh.
        {"named through a link to the agent's home", "claude", home / "alias/projects/-w/" + kIdA + ".jsonl", own, false},
        {"named with a \"..\" in it", "claude", project + "/../-w/" + kIdA + ".jsonl", own, false},
        {"another session's transcript", "claude", other, own, false},
        {"a file of the session's name outside the projects folder", "claude", outside, own, false},
        {"a project folder that is a link to a place outside", "claude", home / ".claude/projects/-link/" + kIdA + ".jsonl", own, false},
        // Nobody writes to it: opened blocking, the read would wait for ever.
        {"a FIFO in the transcript's place", "claude", fifo, own, false},
        {"a folder", "claude", project, own, false},
        {"a path that is not there", "claude", project + "/gone/" + kIdA + ".jsonl", own, false},
        {"a rollout for claude", "claude", rollout, own, false},
        {"codex: its rollout", "codex", rollout, rollout, true},
        {"codex: a claude transcript of the same id", "codex", own, rollout, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string first = c.read == rollout ? "{\"codex\":" : "{\"own\":";
        // The offset after the first line of the file read.
        uint64_t offset = first.size() + 3;
        auto chunk = read_answer(env, c.agent, kIdA, "/w", ReadRequest{.offset = offset, .path = c.path});
        EXPECT_EQ(chunk["found"], true);
        EXPECT_EQ(chunk["reset"], !c.from_offset);
        EXPECT_EQ(lines_in(chunk).front(), first + (c.from_offset ? "2}" : "1}"));
        EXPECT_EQ(chunk["path"], c.from_offset ? c.path : c.read);
    }
    // A link with another session's name to this transcript is no transcript of that session.
    auto linked = read_answer(env, "claude", kIdC, "/w", ReadRequest{.path = project + "/" + kIdC + ".jsonl"});
    EXPECT_EQ(lines_in(linked).front(), "{\"own\":1}");
}

// The part before the lines a caller holds, read window by window back to the file's start,
// gives every line of the file once, in order, each answer ending where the next one begins.
TEST(TranscriptGiven, EarlierPartsJoinTheLinesHeldExactly) {
    TempDir home;
    AgentEnv env{home.path(), std::nullopt, std::nullopt};
    std::string path = home / ".claude/projects/-w/" + std::string(kIdA) + ".jsonl";
    // 3 MiB of lines of three lengths, some the reader leaves out (empty, CR only, over-long).
    std::string bytes;
    std::vector<std::string> all;
    while (bytes.size() < (3u << 20)) {
        size_t n = all.size();
        all.push_back(record(n));
        bytes += all.back() + "\n";
        if (n % 97 == 0) bytes += "\n\r\n";
        if (n == 1500) bytes += std::string(600'000, 'L') + "\n";
    }
    write(path, bytes);

    auto first = read_answer(env, "claude", kIdA, "/w", ReadRequest{});
    ASSERT_EQ(first["reset"], true);
    uint64_t start = first["start"].get<uint64_t>();
    ASSERT_GT(start, 0u);
    uint64_t windows = (start + transcript::kTailWindow - 1) / transcript::kTailWindow;
    ASSERT_LE(bytes.size() - start, transcript::kTailWindow);
    EXPECT_EQ(bytes[start - 1], '\n');
    std::vector<std::string> held = lines_in(first);
    int reads = 0;
    while (start > 0) {
        auto earlier = read_answer(env, "claude", kIdA, "/w",
                                   ReadRequest{.path = first["path"].get<std::string>(), .before = start});
        ASSERT_EQ(earlier["reset"], false);
        ASSERT_EQ(earlier["offset"], start);
        // No "start" once the lines reach the file's start.
        uint64_t from = earlier.value("start", uint64_t{0});
        ASSERT_LT(from, start);
        EXPECT_LE(start - from, transcript::kTailWindow);
        std::vector<std::string> lines = lines_in(earlier);
        held.insert(held.begin(), lines.begin(), lines.end());
        start = from;
        ++reads;
    }
    // Each read skips the part of a line its window starts in, so it may take one read more.
    EXPECT_GE(reads, static_cast<int>(windows));
    EXPECT_LE(reads, static_cast<int>(windows) + 1);
    EXPECT_EQ(held, all);
}

TEST(TranscriptGiven, EarlierReadsOfOddFiles) {
    TempDir home;
    AgentEnv env{home.path(), std::nullopt, std::nullopt};
    std::string path = home / ".claude/projects/-w/" + std::string(kIdA) + ".jsonl";
    auto earlier = [&](uint64_t before) {
        return read_answer(env, "claude", kIdA, "/w", ReadRequest{.path = path, .before = before});
    };
    // One line longer than the window before the lines held: none comes back, and the answer
    // starts where that line does, so the next read goes on past it.
    std::string head = "{\"a\":1}\n";
    std::string giant = std::string(transcript::kTailWindow + 5000, 'g') + "\n";
    write(path, head + giant + "{\"b\":2}\n");
    auto past = earlier(head.size() + giant.size());
    EXPECT_EQ(past["lines"], command::Json::array());
    EXPECT_EQ(past["start"], head.size());
    auto rest = earlier(head.size());
    EXPECT_EQ(lines_in(rest), std::vector<std::string>{"{\"a\":1}"});
    EXPECT_FALSE(rest.contains("start"));

    // Lines held from a position that is not a line's start, or beyond the end: the file is not
    // the one read before, and it is read afresh from its end.
    for (uint64_t before : {uint64_t{3}, uint64_t{1} << 40}) {
        SCOPED_TRACE(before);
        auto chunk = earlier(before);
        EXPECT_EQ(chunk["reset"], true);
        EXPECT_EQ(lines_in(chunk).back(), "{\"b\":2}");
    }

    // More than 8,000 lines in the window: the last 8,000, starting at the first of them.
    std::string small;
    for (int i = 0; i < 20'000; ++i) small += std::to_string(i) + "\n";
    write(path, small);
    auto tail = earlier(small.size());
    EXPECT_EQ(tail["lines"].size(), transcript::kMaxLines);
    EXPECT_EQ(tail["lines"].front(), "12000");
    EXPECT_EQ(small.substr(tail["start"].get<uint64_t>(), 6), "12000\n");
}
