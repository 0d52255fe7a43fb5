// A process saving sessions in a loop, killed with SIGKILL at random moments: a later load
// always answers a session that was saved (the newest or the one in flight), never an error, and
// a damaged session file found on the way is kept aside, never lost.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <set>
#include <thread>

#include "base/unique_fd.h"
#include "store_helpers.h"

namespace state_test {
namespace {

// Sizes vary so the kill lands inside short and long writes; every third one is not meaningful,
// so the last-good copy rotates as well.
std::string numbered(uint64_t n) { return payload(n % 3 != 0, n, 1000 + (n * 7919) % 230'000); }

[[noreturn]] void save_until_killed(const state::StatePaths& paths, uint64_t first, int acks) {
    // A damaged session file is repaired by the load first, as the page does at start-up.
    if (!state::load_session_from_paths(paths)) std::_Exit(5);
    for (uint64_t n = first;; ++n) {
        if (!state::save_session_to_paths(paths, numbered(n))) std::_Exit(3);
        if (::write(acks, &n, sizeof n) != sizeof n) std::_Exit(4);
        if (n % 4 == 0 && !state::load_session_from_paths(paths)) std::_Exit(6);
    }
}

uint64_t saved_at_of(const std::string& canonical_text) {
    auto state = state::parse_session_payload(canonical_text);
    return state ? state->saved_at : UINT64_MAX;
}

TEST(SessionCrash, KilledSaverLeavesALoadableSession) {
    StateDir d;
    std::random_device seed_source;
    const unsigned seed = seed_source();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> delay_us(0, 30'000);
    std::set<std::string> garbage_written;

    for (uint64_t round = 1; round <= 40; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const uint64_t first = round * 1'000'000;
        if (round % 5 == 0) {
            std::string garbage = "damaged in round " + std::to_string(round);
            write_file(d.paths.current, garbage, 0600);
            garbage_written.insert(garbage);
        }
        int fds[2];
        ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
        base::UniqueFd acks(fds[0]);
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(fds[0]);
            save_until_killed(d.paths, first, fds[1]);
        }
        ::close(fds[1]);
        // The first save is acknowledged; the kill then lands somewhere in a later one.
        pollfd p{acks.get(), POLLIN, 0};
        ASSERT_EQ(::poll(&p, 1, 60'000), 1) << "the saver did not start";
        std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the saver failed with " << WEXITSTATUS(status);

        uint64_t n, last = 0;
        while (::read(acks.get(), &n, sizeof n) == sizeof n) last = n;
        ASSERT_GE(last, first);

        auto loaded = state::load_session_from_paths(d.paths);
        ASSERT_TRUE(loaded) << loaded.error();
        uint64_t got = saved_at_of(*loaded);
        EXPECT_TRUE(got == last || got == last + 1) << "loaded " << got << ", last saved " << last;
        EXPECT_EQ(*loaded, canonical(numbered(got)));
        ASSERT_TRUE(state::save_session_to_paths(d.paths, numbered(first + 999'999)));
    }
    // Every damaged file is still there, moved aside.
    std::set<std::string> kept;
    for (const std::string& name : names_in(d.dir))
        if (name.starts_with("session.json.bad-")) kept.insert(read_file(d.dir + "/" + name));
    EXPECT_EQ(kept, garbage_written);
}

}  // namespace
}  // namespace state_test
