// Transcript reading: the first read of a 100 MiB transcript against a raw read of its last
// 768 KiB, and an incremental read of one new line against a raw read of that line (the command
// locating the file, as a poll without the path did, and given the path the last answer named),
// in alternating pairs of one run. The file's bulk is a hole; its last 4 MiB are lines shaped
// like an agent's records. codex's rollout is one of 450 in its sessions folder (90 days).
#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "../watch/bench_util.h"
#include "common/pairs.h"
#include "transcript/transcript.h"

using bench::fail;
using bench::TempTree;

namespace {

// Builds a sparse transcript and a set of one-line rollouts in a temporary tree, then times reads
// of them against plain preads of the same bytes. Each workload is a lambda capturing main's
// locals by reference, so the files, the offset `body` and the `rollout` path must be in place
// before the timing loop runs. The figures table pairs a raw lambda with a reader lambda, and the
// loop at the end times each pair and reports it. A short raw read or an unexpected line count
// from read_chunk ends the run.
constexpr uint64_t kFileSize = 100ull << 20;
// Must stay larger than the tail window: with 4 MiB of lines against 768 KiB, the raw tail read
// covers written records and does not reach into the hole.
constexpr uint64_t kLinesPart = 4ull << 20;
const char* kId = "0b7c3f4e-1a2b-4c5d-8e9f-0123456789ab";

std::string record(size_t i) {
    std::string line = "{\"type\":\"assistant\",\"sessionId\":\"" + std::string(kId) +
                       "\",\"uuid\":\"" + std::to_string(i) + "\",\"message\":{\"content\":[{\"type\":"
                       "\"text\",\"text\":\"";
    // Text runs from 150 to 649 characters, so line lengths vary but repeat exactly from run to
    // run. Record 999,999 gets 150 + 463 = 613 letters 'n'.
    line += std::string(150 + (i * 37) % 500, 'a' + static_cast<char>(i % 26));
    return line + "\"}]}}\n";
}

// open, pread of `length` bytes at `offset`, close: the least a reader can do.
size_t raw_read(const std::string& path, uint64_t offset, size_t length, std::string& buffer) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) fail("open failed");
    // The callers share one buffer, so repeated reads of the same length neither grow nor refill
    // it and the timing stays close to the bare system calls.
    buffer.resize(length);
    ssize_t n = ::pread(fd, buffer.data(), length, static_cast<off_t>(offset));
    ::close(fd);
    // A short count is an error, not the end of the file: offset plus length must lie within the
    // file.
    if (n != static_cast<ssize_t>(length)) fail("short raw read");
    return static_cast<size_t>(n);
}

}  // namespace

int main() {
    TempTree dir("kivo-bench");
    // first_command and next_command pass only the home folder, the id and "/w", so they depend on
    // this folder layout and file name to find the transcript.
    std::string project = dir.path() + "/home/.claude/projects/-w";
    std::filesystem::create_directories(project);
    std::string path = project + "/" + kId + ".jsonl";

    std::string lines;
    for (size_t i = 0; lines.size() < kLinesPart; ++i) lines += record(i);
    // The loop overshoots, so the text is cut back after the last newline at or before index
    // kLinesPart. The block then ends on a whole record and `last` starts a line of its own.
    lines.resize(lines.rfind('\n', kLinesPart) + 1);
    std::string last = record(999'999);
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) fail("cannot create the transcript");
    // Offset where the final record begins. The layout is hole, `lines`, `last`, adding up to
    // exactly 100 MiB, and the incremental reads start here.
    uint64_t body = kFileSize - last.size();
    // Extending the empty file by truncation leaves the hole without writing it; the two pwrite
    // calls then fill in the rest.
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
        sink += transcript::read_transcript(env, "claude", kId, "/w", {}).size();
    };
    auto raw_tail = [&] { sink += raw_read(path, kFileSize - transcript::kTailWindow, transcript::kTailWindow, buffer); };
    auto next_chunk = [&] {
        size_t found = 0;
        auto chunk = transcript::read_chunk(path, body, transcript::kTailWindow,
                                            [&](std::string_view line) { found += !line.empty(); });
        // Exactly one line is expected because `body` sits on a record boundary; another count
        // means the offset or the reader is off.
        if (!chunk || found != 1) fail("incremental read did not find one line");
        sink += found;
    };
    auto next_command = [&] {
        sink += transcript::read_transcript(env, "claude", kId, "/w", {.offset = body}).size();
    };
    auto given_command = [&] {
        sink += transcript::read_transcript(env, "claude", kId, "/w", {.offset = body, .path = path}).size();
    };
    auto raw_line = [&] { sink += raw_read(path, body, last.size(), buffer); };

    // codex: the same line at the end of a small rollout among 450.
    std::string codex_home = dir.path() + "/codex";
    std::string rollout;
    for (int day = 1; day <= 90; ++day)
        for (int n = 0; n < 5; ++n) {
            char folder[32];
            // Days are grouped in months of 28, so every folder is a valid date: day 45 gives
            // 02/17 and day 90 gives 04/06.
            std::snprintf(folder, sizeof folder, "/sessions/2026/%02d/%02d", 1 + (day - 1) / 28, 1 + (day - 1) % 28);
            std::filesystem::create_directories(codex_home + folder);
            char id[40];
            // As n stays below 10, day * 10 + n is unique to each file.
            std::snprintf(id, sizeof id, "0b7c3f4e-1a2b-4c5d-8e9f-%012d", day * 10 + n);
            std::string file = codex_home + folder + "/rollout-2026-01-01T00-00-00-" + id + ".jsonl";
            int out = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (out < 0 || ::write(out, last.data(), last.size()) != static_cast<ssize_t>(last.size())) fail("cannot write a rollout");
            ::close(out);
            // Day 45 with n = 2 is number 452, the one codex_id below names. Change them together,
            // or the given path and the id will point to different files.
            if (day == 45 && n == 2) rollout = file;
        }
    const std::string codex_id = "0b7c3f4e-1a2b-4c5d-8e9f-000000000452";
    transcript::AgentEnv codex_env{std::nullopt, codex_home, std::nullopt};
    auto codex_locating = [&] {
        // Each rollout holds only `last`, so offset 0 is where its one line starts, matching the
        // raw read.
        sink += transcript::read_transcript(codex_env, "codex", codex_id, "/w", {.offset = 0}).size();
    };
    auto codex_given = [&] {
        sink += transcript::read_transcript(codex_env, "codex", codex_id, "/w", {.offset = 0, .path = rollout}).size();
    };
    auto codex_raw = [&] { sink += raw_read(rollout, 0, last.size(), buffer); };

    std::printf("transcript of %llu MiB, tail window %llu KiB\n",
                static_cast<unsigned long long>(kFileSize >> 20),
                static_cast<unsigned long long>(transcript::kTailWindow >> 10));
    const std::string tail = "a raw pread of the last " +
                             std::to_string(transcript::kTailWindow >> 10) + " KiB";
    struct Figure {
        const char* what;
        const std::string reference;
        // Both have the same type, so swapping them in a row still compiles but inverts the ratio.
        std::function<void()> raw, ours;
        int calls;
        double goal;
    };
    const Figure figures[] = {
        {"first read (read_chunk)", tail, raw_tail, first_chunk, 20, 2.0},
        {"first read (command, answer text as sent)", tail, raw_tail, first_command, 20, 2.0},
        {"one new line (read_chunk)", "a raw pread of that line", raw_line, next_chunk, 2000, 1.2},
        {"one new line (command, locating too)", "a raw pread of that line", raw_line, next_command,
         2000, 1.2},
        {"one new line (command, given the path)", "a raw pread of that line", raw_line, given_command,
         2000, 1.2},
        {"codex: one new line (command, locating too)", "a raw pread of that line", codex_raw,
         codex_locating, 200, 1.2},
        {"codex: one new line (command, given the path)", "a raw pread of that line", codex_raw, codex_given,
         2000, 1.2},
    };
    // Each sample is the time of one call, over a round of calls.
    for (const Figure& f : figures)
        bench::report({.what = f.what, .reference = f.reference, .goal = f.goal},
                      bench::time_pairs(15, f.raw, f.ours, {.calls = f.calls}));
    // The summed sizes keep the results in use, and the exit status is 0 only if something was
    // read.
    return sink == 0;
}
