/*
 * Runs small real programs through process::run and checks what comes back: output, exit code or
 * signal, time limits, and the OS error text when a start fails. Tests that expect a start to
 * succeed go through run_ok, and those that expect a refusal call process::run themselves. To
 * follow a program's own children, the shell writes their process ids to files, which are polled
 * or read once the run is over.
 */
#include "base/process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "../process_ends.h"

using namespace std::chrono_literals;

namespace {

// A failed start is recorded as a test failure and an empty Output returned, so the caller's
// checks can go on without reading a missing result.
process::Output run_ok(const process::Options& o) {
    auto r = process::run(o);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
    return r.ok() ? *r : process::Output{};
}

// Signal 0 delivers nothing and only asks whether the pid exists. A process that has ended but was
// not yet waited for still counts as existing.
bool pid_alive(pid_t pid) { return ::kill(pid, 0) == 0; }

}  // namespace

TEST(Process, CollectsBothStreamsAndStatus) {
    auto out = run_ok({.argv = {"sh", "-c", "printf out; printf err >&2; exit 3"}});
    EXPECT_EQ(out.out, "out");
    EXPECT_EQ(out.err, "err");
    EXPECT_EQ(out.exit_code, 3);
    EXPECT_FALSE(out.success());
}

TEST(Process, StdinIsDevNullUnlessInputIsGiven) {
    EXPECT_EQ(run_ok({.argv = {"cat"}}).out, "");
    // 300000 bytes are more than a pipe holds by default on Linux (64 KiB), so the output must be
    // read while the input is still being written, or cat and its caller would block each other.
    EXPECT_EQ(run_ok({.argv = {"cat"}, .input = std::string(300000, 'x')}).out.size(), 300000u);
}

TEST(Process, AChildThatEndsBeforeReadingItsInputLeavesTheCallerRunning) {
    // Writing to a pipe nobody reads raises SIGPIPE, whose default action ends the whole process
    // (the app): the write must fail quietly and the child's answer come back as usual.
    auto out = run_ok({.argv = {"sh", "-c", "echo gone; exit 4"}, .input = std::string(4 << 20, 'x')});
    EXPECT_EQ(out.out, "gone\n");
    EXPECT_EQ(out.exit_code, 4);
    sigset_t pending;
    sigpending(&pending);
    // A SIGPIPE that was merely blocked would still be pending here, and would strike as soon as
    // it was unblocked.
    EXPECT_FALSE(sigismember(&pending, SIGPIPE));
}

TEST(Process, ArgumentsAreNeverShellParsed) {
    // printf uses its format again for each argument left, so three arguments give three pieces
    // ending in "|". A shell would have run id and split "a b".
    auto out = run_ok({.argv = {"printf", "%s|", "$(id)", "a b", ";rm -rf /"}});
    EXPECT_EQ(out.out, "$(id)|a b|;rm -rf /|");
}

TEST(Process, EnvironmentChangesAndWorkingFolder) {
    ::setenv("KIVO_TEST_INHERITED", "yes", 1);
    // nullopt takes an inherited variable away, and the shell then prints "gone" for it.
    auto out = run_ok({.argv = {"sh", "-c", "echo \"$KIVO_TEST_SET/${KIVO_TEST_INHERITED:-gone}\"; pwd"},
                       .cwd = "/tmp",
                       .env = {{"KIVO_TEST_SET", "set"}, {"KIVO_TEST_INHERITED", std::nullopt}}});
    EXPECT_EQ(out.out, "set/gone\n/tmp\n");
    auto clean = run_ok({.argv = {"/usr/bin/env"}, .clear_env = true, .env = {{"ONLY", "1"}}});
    EXPECT_EQ(clean.out, "ONLY=1\n");
}

TEST(Process, MissingProgramIsTheOsErrorText) {
    auto r = process::run({.argv = {"kivo-no-such-program-xyz"}});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "No such file or directory (os error 2)");
    // The program exists but its folder does not: this too comes back as a failed start, not as an
    // exit code.
    auto bad_cwd = process::run({.argv = {"true"}, .cwd = "/no/such/folder"});
    ASSERT_FALSE(bad_cwd.ok());
    EXPECT_NE(bad_cwd.error().find("(os error 2)"), std::string::npos);
}

TEST(Process, ANulInAnArgumentIsRefusedBeforeAnythingRuns) {
    const std::string nul("a\0b", 3);
    struct Case {
        std::string_view name;
        process::Options options;
    } cases[] = {
        {"argument", {.argv = {"sh", "-c", "touch ran", nul}}},
        {"variable", {.argv = {"sh", "-c", "touch ran"}, .env = {{"KIVO_TEST", nul}}}},
        {"folder", {.argv = {"sh", "-c", "touch ran"}, .cwd = "/tmp/" + nul}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = process::run(c.options);
        ASSERT_FALSE(r.ok());
        // A C string ends at its NUL, so the system would see only the part before it. The whole
        // call is refused with EINVAL instead.
        EXPECT_EQ(r.error(), "Invalid argument (os error 22)");
    }
}

TEST(Process, TimeLimitEndsTheWholeGroup) {
    auto dir = std::filesystem::temp_directory_path() / ("kivo-proc-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    auto pidfile = dir / "child.pid";
    // The grandchild keeps the pipes open, so only killing the group ends the wait.
    auto out = run_ok({.argv = {"sh", "-c", "sleep 30 & echo $! > '" + pidfile.string() + "'; wait"},
                       .timeout = 300ms,
                       .new_process_group = true});
    EXPECT_TRUE(out.timed_out);
    std::ifstream in(pidfile);
    pid_t grandchild = 0;
    in >> grandchild;
    ASSERT_GT(grandchild, 0);
    // The grandchild is not this test's to wait for, so its pid may linger a moment after the
    // kill: up to 200 tries of 10 ms, about 2 seconds.
    for (int i = 0; i < 200 && pid_alive(grandchild); ++i) ::usleep(10000);
    EXPECT_FALSE(pid_alive(grandchild));
    std::filesystem::remove_all(dir);
}

TEST(Process, TimeLimitHoldsForAChildThatClosedItsOutput) {
    // Both pipes reach their end at once while the child sleeps on, so the limit must also cover
    // the wait for its exit.
    auto out = run_ok({.argv = {"sh", "-c", "exec >/dev/null 2>&1; sleep 30"}, .timeout = 200ms});
    EXPECT_TRUE(out.timed_out);
    EXPECT_EQ(out.signal, SIGKILL);
}

TEST(Process, StreamsOutputAsItArrives) {
    std::string seen;
    auto out = run_ok({.argv = {"sh", "-c", "echo one; echo two >&2"},
                       .on_output = [&](std::string_view piece, bool is_err) {
                           seen += (is_err ? "E:" : "O:") + std::string(piece);
                       }});
    // The streams are separate, so the order of their pieces is not fixed and each line is looked
    // for on its own.
    EXPECT_NE(seen.find("O:one\n"), std::string::npos);
    EXPECT_NE(seen.find("E:two\n"), std::string::npos);
}

TEST(Process, EnoughEndsAProgramThatWouldPrintForEver) {
    size_t seen = 0;
    auto out = run_ok({.argv = {"yes"},
                       .output_limit = 0,
                       .on_output = [&](std::string_view piece, bool) { seen += piece.size(); },
                       .enough = [&] { return seen >= (1u << 20); }});
    EXPECT_TRUE(out.stopped);
    EXPECT_EQ(out.signal, SIGKILL);
    // The last piece may overshoot the 1 MiB asked for, so the total is held between 1 and 2 MiB.
    EXPECT_GE(seen, 1u << 20);
    EXPECT_LT(seen, 2u << 20);  // nothing much read after the answer was complete
}

TEST(Process, FindInPath) {
    EXPECT_EQ(process::find_in_path("sh", "/nonexistent:/bin"), "/bin/sh");
    EXPECT_FALSE(process::find_in_path("kivo-none", "/bin:/usr/bin"));
    // A name with a slash is answered as it is, without a search, even with an empty path list.
    EXPECT_EQ(process::find_in_path("./x", ""), "./x");
}

namespace {

// Polls until the file holds a pid, and answers 0 once the limit has passed. The file may not
// exist yet, or be created but still empty; reading a number fails in both cases and the loop
// tries again.
pid_t read_pid(const std::filesystem::path& file, std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        std::ifstream in(file);
        pid_t pid = 0;
        if (in >> pid && pid > 0 && std::filesystem::file_size(file) > 0) return pid;
        if (std::chrono::steady_clock::now() > end) return 0;
        ::usleep(10000);
    }
}

}  // namespace

// A program started to end with its caller behaves as any other: its streams, its exit code or
// signal, its working folder, the OS error of a start that fails, and the time limit.
TEST(Process, AProgramWardedByItsCallerBehavesAsAnyOther) {
    struct Case {
        std::string_view name;
        process::Options options;
    };
    const Case cases[] = {
        {"streams and code", {.argv = {"sh", "-c", "printf out; printf err >&2; exit 3"}}},
        {"ended by a signal", {.argv = {"sh", "-c", "kill -TERM $$"}}},
        {"input", {.argv = {"cat"}, .input = std::string(200000, 'x')}},
        {"folder and environment", {.argv = {"sh", "-c", "pwd; echo $KIVO_W"}, .cwd = "/tmp", .env = {{"KIVO_W", "w"}}}},
        {"time limit", {.argv = {"sh", "-c", "sleep 30 & wait"}, .timeout = 200ms}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The two runs differ in end_with_caller alone, so the plain one supplies the expected
        // values.
        process::Options warded = c.options;
        warded.end_with_caller = true;
        auto plain = run_ok(c.options);
        auto ward = run_ok(warded);
        EXPECT_EQ(ward.out, plain.out);
        EXPECT_EQ(ward.err, plain.err);
        EXPECT_EQ(ward.exit_code, plain.exit_code);
        EXPECT_EQ(ward.signal, plain.signal);
        EXPECT_EQ(ward.timed_out, plain.timed_out);
    }
    auto missing = process::run({.argv = {"true"}, .cwd = "/no/such/folder", .end_with_caller = true});
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}

// The application killed outright: the program it started, and what that program started in
// turn, end with it instead of running on as orphans.
TEST(Process, AProgramAndWhatItStartedEndWhenTheirCallerIsKilled) {
    auto dir = std::filesystem::temp_directory_path() / ("kivo-ward-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto program = dir / "program.pid", grandchild = dir / "grandchild.pid";
    const std::string script = "echo $$ > '" + program.string() + "'; sleep 300 & echo $! > '" +
                               grandchild.string() + "'; wait";
    // The child leaves through _exit, so it neither goes on with the remaining tests nor runs the
    // test program's exit handlers.
    pid_t owner = ::fork();
    ASSERT_GE(owner, 0);
    if (owner == 0) {
        // The owner stands for the application: it runs the program and is killed while it waits.
        auto r = process::run({.argv = {"sh", "-c", script}, .end_with_caller = true});
        ::_exit(r.ok() ? 0 : 1);
    }
    pid_t started = read_pid(program, 10s), inner = read_pid(grandchild, 10s);
    ASSERT_GT(started, 0);
    ASSERT_GT(inner, 0);
    // Shows that the program was running before the kill, without which its end would prove
    // nothing.
    EXPECT_FALSE(test_support::process_gone(started));
    ASSERT_EQ(::kill(owner, SIGKILL), 0);
    int status = 0;
    // Only the owner is this process's child and can be waited for; the other two have to be
    // watched by pid.
    ASSERT_EQ(::waitpid(owner, &status, 0), owner);
    EXPECT_TRUE(test_support::process_ends(started));
    EXPECT_TRUE(test_support::process_ends(inner));
    std::filesystem::remove_all(dir);
}
