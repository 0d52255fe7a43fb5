// How a release command's output is cut into lines, and where its working folder lands.
#include <gtest/gtest.h>

#include "release/runs/process_runner.h"

using namespace release;

// Each case feeds its pieces in order to a fresh splitter. Pieces end inside words, between \r and
// \n and inside a two-byte character, so the splitter must carry unfinished input from one feed to
// the next.
TEST(ReleaseRunOutput, LinesAcrossPieces) {
    struct Case {
        std::string name;
        std::vector<std::string> pieces;
        std::vector<std::string> lines;
    };
    const std::vector<Case> cases{
        {"a line split over pieces", {"hel", "lo\nwor", "ld\n"}, {"hello", "world"}},
        {"carriage return before the line feed", {"a\r", "\nb\r\n"}, {"a", "b"}},
        {"last line without a line feed keeps what it has", {"x\ny\r"}, {"x", "y\r"}},
        {"empty lines count", {"\n\n"}, {"", ""}},
        {"bytes that are not UTF-8 are replaced, reading goes on", {"a\xff" "b\n", "\xc3(\n", "ok\n"},
         {"a\uFFFDb", "\uFFFD(", "ok"}},
        {"a character split over pieces", {"\xc5", "\xbe\n"}, {"\u017E"}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        LineSplitter splitter;
        std::vector<std::string> got;
        // A string_view does not own its bytes, so the sink copies each line.
        LineSplitter::Sink sink = [&](std::string_view line) { got.emplace_back(line); };
        for (const auto& p : k.pieces) splitter.feed(p, sink);
        // finish hands on the text after the last line feed, here y\r, which keeps its carriage
        // return. Input ending in a line feed gets no extra line: \n\n gives two, not three.
        splitter.finish(sink);
        EXPECT_EQ(got, k.lines);
    }
}

TEST(ReleaseRunOutput, AnEndlessLineIsHandedOnInPieces) {
    LineSplitter splitter;
    std::vector<size_t> sizes;
    LineSplitter::Sink sink = [&](std::string_view line) { sizes.push_back(line.size()); };
    std::string chunk(64 * 1024, 'x');
    for (int i = 0; i < 40; ++i) splitter.feed(chunk, sink);  // 2.5 MiB, no line feed
    splitter.finish(sink);
    // 40 pieces of 65536 bytes make 2621440: twice 1048576, with 524288 left over.
    EXPECT_EQ(sizes, (std::vector<size_t>{1u << 20, 1u << 20, 512u * 1024}));
}

TEST(ReleaseRunOutput, WorkingFolderInTheWorktree) {
    struct Case {
        std::string cwd;
        std::optional<std::string> folder;
    };
    for (const auto& k : std::vector<Case>{{"/p", "/w"},
                                           {"/p/.", "/w/."},
                                           {"/p/web/app", "/w/web/app"},
                                           {"/pq", std::nullopt},
                                           {"/elsewhere", std::nullopt}}) {
        SCOPED_TRACE(k.cwd);
        // The prefix must end at a path component, so /pq is outside /p. The rest is kept as
        // written: /p/. becomes /w/.
        EXPECT_EQ(folder_in_worktree(k.cwd, "/p", "/w"), k.folder);
    }
    EXPECT_EQ(error_kind(ENOENT), "NotFound");
    EXPECT_EQ(error_kind(EACCES), "PermissionDenied");
    EXPECT_EQ(error_kind(EHOSTDOWN), "Uncategorized");
}
