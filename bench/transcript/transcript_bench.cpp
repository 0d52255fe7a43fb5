// Transcript reading: the first read of a 100 MiB transcript against a raw read of its last
// 768 KiB, and an incremental read of one new line against a raw read of that line, measured in
// the same run, alternating which goes first. The file's bulk is a hole; its last 4 MiB are lines
// shaped like an agent's records.
#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "bench_util.h"
#include "transcript/transcript.h"

using namespace transcript_bench;

namespace {

constexpr uint64_t kFileSize = 100ull << 20;
constexpr uint64_t kLinesPart = 4ull << 20;
const char* kId = "0b7c3f4e-1a2b-4c5d-8e9f-0123456789ab";

std::string record(size_t i) {
    std::string line = "{\"type\":\"assistant\",\"sessionId\":\"" + std::string(kId) +
                       "\",\"uuid\":\"" + std::to_string(i) + "\",\"message\":{\"content\":[{\"type\":"
                       "\"text\",\"text\":\"";
    line += std::string(150 + (i * 37) % 500, 'a' + static_cast<char>(i % 26));
    return line + "\"}]}}\n";
}

// open, pread of `length` bytes at `offset`, close: the least a reader can do.
size_t raw_read(const std::string& path, uint64_t offset, size_t length, std::string& buffer) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) fail("open failed");
    buffer.resize(length);
    ssize_t n = ::pread(fd, buffer.data(), length, static_cast<off_t>(offset));
    ::close(fd);
    if (n != static_cast<ssize_t>(length)) fail("short raw read");
    return static_cast<size_t>(n);
}

void report(const char* what, double us, double reference_us, double goal) {
    double ratio = us / reference_us;
    std::printf("%-44s %9.1f us  raw %8.1f us  ratio %.2f (goal <= %.1f)%s\n", what, us, reference_us,
                ratio, goal, ratio <= goal ? "" : "  OVER");
}

}  // namespace

int main() {
    TempTree dir("kivo-bench");
    std::string project = dir.path() + "/home/.claude/projects/-w";
    std::filesystem::create_directories(project);
    std::string path = project + "/" + kId + ".jsonl";

    std::string lines;
    for (size_t i = 0; lines.size() < kLinesPart; ++i) lines += record(i);
    lines.resize(lines.rfind('\n', kLinesPart) + 1);
    std::string last = record(999'999);
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) fail("cannot create the transcript");
    uint64_t body = kFileSize - last.size();
    if (::ftruncate(fd, static_cast<off_t>(body - lines.size())) != 0 ||
        ::pwrite(fd, lines.data(), lines.size(), static_cast<off_t>(body - lines.size())) !=
            static_cast<ssize_t>(lines.size()) ||
        ::pwrite(fd, last.data(), last.size(), static_cast<off_t>(body)) != static_cast<ssize_t>(last.size()))
        fail("cannot write the transcript");
    ::close(fd);

    transcript::AgentEnv env{dir.path() + "/home", std::nullopt, std::nullopt};
    std::string buffer;
    size_t sink = 0;
    auto first_chunk = [&] {
        size_t found = 0;
        auto chunk = transcript::read_chunk(path, std::nullopt, transcript::kTailWindow,
                                            [&](std::string_view line) { found += !line.empty(); });
        if (!chunk || found == 0) fail("first read found nothing");
        sink += found;
    };
    auto first_command = [&] {
        sink += transcript::read_transcript(env, "claude", kId, "/w", std::nullopt).size();
    };
    auto raw_tail = [&] { sink += raw_read(path, kFileSize - transcript::kTailWindow, transcript::kTailWindow, buffer); };
    auto next_chunk = [&] {
        size_t found = 0;
        auto chunk = transcript::read_chunk(path, body, transcript::kTailWindow,
                                            [&](std::string_view line) { found += !line.empty(); });
        if (!chunk || found != 1) fail("incremental read did not find one line");
        sink += found;
    };
    auto next_command = [&] {
        sink += transcript::read_transcript(env, "claude", kId, "/w", body).size();
    };
    auto raw_line = [&] { sink += raw_read(path, body, last.size(), buffer); };

    struct Figure {
        std::function<void()> run;
        int calls;
        double best = 1e300;
    };
    Figure figures[] = {{raw_tail, 20}, {first_chunk, 20}, {first_command, 20},
                        {raw_line, 2000}, {next_chunk, 2000}, {next_command, 2000}};
    // Three passes, in alternating order; each figure keeps its best median (a shared machine
    // only ever makes a run slower).
    for (int pass = 0; pass < 3; ++pass) {
        for (int k = 0; k < 6; ++k) {
            Figure& f = figures[pass % 2 == 0 ? k : 5 - k];
            f.best = std::min(f.best, median_us(15, f.calls, f.run));
        }
    }
    double tail_raw = figures[0].best, tail_chunk = figures[1].best, tail_cmd = figures[2].best;
    double line_raw = figures[3].best, line_chunk = figures[4].best, line_cmd = figures[5].best;
    std::printf("transcript of %llu MiB, tail window %llu KiB\n",
                static_cast<unsigned long long>(kFileSize >> 20),
                static_cast<unsigned long long>(transcript::kTailWindow >> 10));
    report("first read (read_chunk)", tail_chunk, tail_raw, 2.0);
    report("first read (command, answer text as sent)", tail_cmd, tail_raw, 2.0);
    report("one new line (read_chunk)", line_chunk, line_raw, 1.2);
    report("one new line (command, locating too)", line_cmd, line_raw, 1.2);
    return sink == 0;
}
