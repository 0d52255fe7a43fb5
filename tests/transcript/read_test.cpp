// Incremental transcript reading on real files: the tail window of a first read, the caller's
// offset, budgets, truncation and the lines that are consumed but left out.
#include <fcntl.h>
#include <sys/resource.h>

#include "helpers.h"
#include "transcript/transcript.h"

using namespace agents_test;
using transcript::read_chunk;
using transcript::TranscriptChunk;

namespace {

std::string lines_of(size_t count, size_t width) {
    std::string out;
    for (size_t i = 0; i < count; ++i) {
        std::string n = std::to_string(i);
        out += n + std::string(width > n.size() ? width - n.size() : 0, 'x') + "\n";
    }
    return out;
}

// A file of `size` bytes whose bulk is a hole; `tail` is written at its end.
std::string sparse_file(const std::string& path, uint64_t size, const std::string& tail) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::ftruncate(fd, static_cast<off_t>(size - tail.size())), 0);
    EXPECT_EQ(::pwrite(fd, tail.data(), tail.size(), static_cast<off_t>(size - tail.size())),
              static_cast<ssize_t>(tail.size()));
    ::close(fd);
    return path;
}

// Limits the address space to what is mapped now plus 64 MiB, then reads `path`, which begins
// with a line of `line` bytes: it is consumed, and it uses up the byte budget of the call.
bool skips_within_room(const std::string& path, uint64_t line) {
    std::string statm;
    std::getline(std::ifstream("/proc/self/statm"), statm);
    rlim_t room = std::stoull(statm) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + (64u << 20);
    struct rlimit limit{room, room};
    if (::setrlimit(RLIMIT_AS, &limit) != 0) return false;
    auto chunk = read_chunk(path, 0, transcript::kTailWindow);
    return chunk && chunk->lines.empty() && chunk->offset == line + 1 && chunk->truncated;
}

}  // namespace

TEST(TranscriptRead, OffsetsResetAndLeftOutLines) {
    TempDir dir;
    struct Case {
        const char* name;
        std::string bytes;
        std::optional<uint64_t> offset;
        std::vector<std::string> lines;
        uint64_t offset_after;
        bool reset;
    };
    const Case cases[] = {
        {"first read of a small file starts at 0", "{\"a\":1}\n{\"b\":2}\n", std::nullopt,
         {"{\"a\":1}", "{\"b\":2}"}, 16, true},
        {"continues at the offset", "{\"a\":1}\n{\"b\":2}\n", 8, {"{\"b\":2}"}, 16, false},
        {"offset at the end reads nothing", "one\ntwo\n", 8, {}, 8, false},
        {"offset past the end starts again", "one\ntwo\n", 100, {"one", "two"}, 8, true},
        {"unfinished last line waits", "one\ntw", std::nullopt, {"one"}, 4, true},
        {"carriage returns cut, a line of them dropped", "one\r\n\r\r\ntwo\r\r\n", 0,
         {"one", "two"}, 14, false},
        {"empty lines dropped", "\n\none\n", 0, {"one"}, 6, false},
        {"invalid UTF-8 dropped", "ok\n\xff\xfe\nfine \xc3\xa9\n", 0, {"ok", "fine \xc3\xa9"}, 14, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = write(dir / "t.jsonl", c.bytes);
        auto chunk = read_chunk(path, c.offset, transcript::kTailWindow);
        ASSERT_TRUE(chunk);
        EXPECT_TRUE(chunk->found);
        EXPECT_EQ(chunk->path, path);
        EXPECT_EQ(chunk->lines, c.lines);
        EXPECT_EQ(chunk->offset, c.offset_after);
        EXPECT_EQ(chunk->size, c.bytes.size());
        EXPECT_EQ(chunk->reset, c.reset);
        EXPECT_FALSE(chunk->truncated);
    }
}

TEST(TranscriptRead, AFinishedLineIsReadWholeLater) {
    TempDir dir;
    std::string path = write(dir / "t.jsonl", "one\n{\"par");
    auto first = read_chunk(path, std::nullopt, transcript::kTailWindow);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->offset, 4u);
    std::ofstream(path, std::ios::app) << "t\":1}\n";
    auto next = read_chunk(path, first->offset, transcript::kTailWindow);
    ASSERT_TRUE(next);
    EXPECT_EQ(next->lines, std::vector<std::string>{"{\"part\":1}"});
    EXPECT_FALSE(next->reset);
}

TEST(TranscriptRead, FirstReadOfALargeFileStartsInItsTail) {
    TempDir dir;
    struct Case {
        const char* name;
        uint64_t size;
    };
    // 100 MiB is mostly a hole, so the test does not write it; only the tail holds lines.
    const Case cases[] = {{"10 MiB", 10u << 20}, {"100 MiB", 100u << 20}};
    const size_t width = 70;  // bytes per line, newline included
    const std::string tail = lines_of(20'000, width - 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = sparse_file(dir / "big.jsonl", c.size, tail);
        auto chunk = read_chunk(path, std::nullopt, transcript::kTailWindow);
        ASSERT_TRUE(chunk);
        EXPECT_TRUE(chunk->reset);
        EXPECT_EQ(chunk->size, c.size);
        // What the window starts in is dropped up to its newline; the next line comes first.
        uint64_t base = c.size - tail.size();
        uint64_t window = c.size - transcript::kTailWindow;
        uint64_t first = base + ((window - base) / width + 1) * width;
        size_t first_index = (first - base) / width;
        ASSERT_EQ(chunk->lines.size(), transcript::kMaxLines);
        EXPECT_TRUE(chunk->truncated);
        EXPECT_EQ(chunk->lines.front(), tail.substr(first - base, width - 1));
        EXPECT_EQ(chunk->offset, first + transcript::kMaxLines * width);
        size_t total = chunk->lines.size();
        std::string last;
        while (chunk->truncated) {
            chunk = read_chunk(path, chunk->offset, transcript::kTailWindow);
            ASSERT_TRUE(chunk);
            EXPECT_FALSE(chunk->reset);
            total += chunk->lines.size();
            if (!chunk->lines.empty()) last = chunk->lines.back();
        }
        EXPECT_EQ(total, 20'000 - first_index);
        EXPECT_EQ(last, tail.substr(tail.size() - width, width - 1));
        EXPECT_EQ(chunk->offset, c.size);
    }
}

TEST(TranscriptRead, ASmallFileIsReadWholeOnAFirstRead) {
    TempDir dir;
    std::string bytes = lines_of(transcript::kTailWindow / 64, 63);  // exactly the window
    std::string path = write(dir / "t.jsonl", bytes);
    auto chunk = read_chunk(path, std::nullopt, transcript::kTailWindow);
    ASSERT_TRUE(chunk);
    EXPECT_EQ(chunk->lines.front(), bytes.substr(0, 63));
    EXPECT_EQ(chunk->lines.size(), transcript::kMaxLines);
}

TEST(TranscriptRead, AShrunkFileIsReadFromItsTailWindow) {
    TempDir dir;
    std::string path = sparse_file(dir / "t.jsonl", 2u << 20, lines_of(10, 9));
    auto chunk = read_chunk(path, uint64_t{5u << 20}, transcript::kTailWindow);
    ASSERT_TRUE(chunk);
    EXPECT_TRUE(chunk->reset);
    // The window starts in the hole, which runs up to the end of the first line.
    EXPECT_EQ(chunk->lines.size(), 9u);
    EXPECT_EQ(chunk->lines.front(), "1xxxxxxxx");
}

TEST(TranscriptRead, LineBudgetSplitsALongRunIntoCalls) {
    TempDir dir;
    std::string path = write(dir / "t.jsonl", lines_of(20'000, 9));
    std::vector<size_t> counts;
    std::vector<bool> truncated;
    uint64_t offset = 0;
    for (int call = 0; call < 3; ++call) {
        auto chunk = read_chunk(path, offset, transcript::kTailWindow);
        ASSERT_TRUE(chunk);
        counts.push_back(chunk->lines.size());
        truncated.push_back(chunk->truncated);
        EXPECT_EQ(chunk->offset, offset + chunk->lines.size() * 10);
        offset = chunk->offset;
    }
    EXPECT_EQ(counts, (std::vector<size_t>{8000, 8000, 4000}));
    EXPECT_EQ(truncated, (std::vector<bool>{true, true, false}));
}

TEST(TranscriptRead, ByteBudgetStopsSoonAfterThreeMiB) {
    TempDir dir;
    // 400,000-byte lines: the eighth one crosses 3 MiB.
    std::string path = write(dir / "t.jsonl", lines_of(10, 399'999));
    auto chunk = read_chunk(path, 0, transcript::kTailWindow);
    ASSERT_TRUE(chunk);
    EXPECT_EQ(chunk->lines.size(), 8u);
    EXPECT_EQ(chunk->offset, 8u * 400'000);
    EXPECT_TRUE(chunk->truncated);
    auto rest = read_chunk(path, chunk->offset, transcript::kTailWindow);
    ASSERT_TRUE(rest);
    EXPECT_EQ(rest->lines.size(), 2u);
    EXPECT_FALSE(rest->truncated);
}

TEST(TranscriptRead, OverLongLinesAreConsumedAndLeftOut) {
    TempDir dir;
    struct Case {
        const char* name;
        size_t length;  // without the newline
        bool kept;
    };
    const Case cases[] = {
        {"exactly the limit with its newline", transcript::kMaxLineBytes - 1, true},
        {"one byte over", transcript::kMaxLineBytes, false},
        {"600,000 bytes", 600'000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = write(dir / "t.jsonl", "before\n" + std::string(c.length, 'y') + "\nafter\n");
        auto chunk = read_chunk(path, 0, transcript::kTailWindow);
        ASSERT_TRUE(chunk);
        std::vector<std::string> expected{"before"};
        if (c.kept) expected.push_back(std::string(c.length, 'y'));
        expected.push_back("after");
        EXPECT_EQ(chunk->lines, expected);
        EXPECT_EQ(chunk->offset, c.length + 14);
    }
}

// Reading past a line far over the limit must not hold it: the read runs in a child whose
// address space has room for much less than the line.
TEST(TranscriptRead, AHugeLineIsSkippedWithoutBeingHeld) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address-space limit does not apply under the address sanitizer";
#else
    TempDir dir;
    const uint64_t line = 256u << 20;
    std::string path = sparse_file(dir / "t.jsonl", line + 7, "\nafter\n");
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::_Exit(skips_within_room(path, line) ? 0 : 1), ::testing::ExitedWithCode(0), "");
    auto rest = read_chunk(path, line + 1, transcript::kTailWindow);
    ASSERT_TRUE(rest);
    EXPECT_EQ(rest->lines, std::vector<std::string>{"after"});
#endif
}

TEST(TranscriptRead, AFifoIsRefusedWithoutBlocking) {
    TempDir dir;
    std::string path = dir / "0b7c3f4e-1a2b-4c5d-8e9f-0123456789ab.jsonl";
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    // No writer ever opens the FIFO: a blocking open would hang here.
    EXPECT_EQ(read_chunk(path, std::nullopt, transcript::kTailWindow), std::nullopt);
    EXPECT_EQ(read_chunk(dir.path(), std::nullopt, transcript::kTailWindow), std::nullopt);
    EXPECT_EQ(read_chunk(dir / "missing.jsonl", std::nullopt, transcript::kTailWindow), std::nullopt);
}

TEST(TranscriptRead, ChunkJsonKeepsItsFieldOrder) {
    TranscriptChunk chunk{true, "/t/\xff.jsonl", 12, 40, {"a", "b"}, false, true};
    EXPECT_EQ(transcript::chunk_json(chunk),
              "{\"found\":true,\"path\":\"/t/\xef\xbf\xbd.jsonl\",\"offset\":12,\"size\":40,"
              "\"lines\":[\"a\",\"b\"],\"reset\":false,\"truncated\":true}");
    EXPECT_EQ(transcript::chunk_json(TranscriptChunk{}),
              "{\"found\":false,\"path\":\"\",\"offset\":0,\"size\":0,\"lines\":[],\"reset\":true,"
              "\"truncated\":false}");
    // Where the lines begin, last, when more lies before them at a place the caller did not name.
    for (bool reset : {true, false}) {
        TranscriptChunk tail{true, "/t", 40, 40, {"c"}, reset, false, 38, !reset};
        EXPECT_EQ(transcript::chunk_json(tail), "{\"found\":true,\"path\":\"/t\",\"offset\":40,\"size\":40,"
                                                "\"lines\":[\"c\"],\"reset\":" + std::string(reset ? "true" : "false") +
                                                    ",\"truncated\":false,\"start\":38}");
    }
}

TEST(TranscriptRead, LinesAreEscapedAsAJsonWriterWould) {
    // Quotes and backslashes of the agents' JSON, controls of every kind, text beyond ASCII, and
    // runs longer than sixteen bytes on both sides of each escape.
    std::string controls;
    for (int c = 1; c < 0x20; ++c) controls += static_cast<char>(c);
    TranscriptChunk chunk{true, "/t/a \"b\".jsonl", 1, 2,
                          {R"({"text":"say \"hi\"\\n","path":"C:\\x"})", "tab\there and \x7f del",
                           controls, "P\xc5\x99\xc3\xadli\xc5\xa1 \xe2\x80\xa8 \xf0\x9f\x98\x80" + std::string(40, 'x'),
                           std::string(33, '"') + std::string(17, '\\')},
                          false, false};
    command::Json value = command::Json::object();
    value["found"] = true;
    value["path"] = chunk.path;
    value["offset"] = 1;
    value["size"] = 2;
    value["lines"] = chunk.lines;
    value["reset"] = false;
    value["truncated"] = false;
    EXPECT_EQ(transcript::chunk_json(chunk), value.dump());
}
