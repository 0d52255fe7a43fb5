// A writer killed with SIGKILL at random moments must leave the target as one whole version.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <functional>
#include <optional>
#include <random>
#include <thread>

#include "secure_fs/secure_fs.h"
#include "tree.h"

namespace secure_fs_test {
namespace {

// Versions differ in length and fill, so a torn or mixed file cannot pass for any of them.
std::string make_version(uint64_t n) {
    size_t length = 1000 + (n * 7919) % 400000;
    return "kivo-version " + std::to_string(n) + "\n" +
           std::string(length, static_cast<char>('a' + n % 26)) + "\nend " + std::to_string(n) +
           "\n";
}

std::optional<uint64_t> parse_version(const std::string& text) {
    const std::string head = "kivo-version ";
    if (!text.starts_with(head)) return std::nullopt;
    size_t end = text.find('\n');
    if (end == std::string::npos) return std::nullopt;
    uint64_t n = std::stoull(text.substr(head.size(), end - head.size()));
    if (text != make_version(n)) return std::nullopt;
    return n;
}

// Forks a writer that saves version `first`, `first` + 1, … for ever through `save` and says so
// once its first version is completely in place; kills it with SIGKILL a random moment later
// (that delay is the randomness) and answers its pid in `killed`.
void kill_writer_at_random(uint64_t first, std::mt19937& random,
                           const std::function<bool(uint64_t)>& save, pid_t* killed) {
    std::uniform_int_distribution<int> delay_us(0, 20000);
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    base::UniqueFd ready(fds[0]);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(fds[0]);
        for (uint64_t n = first;; ++n) {
            if (!save(n)) std::_Exit(3);
            if (n == first) {
                if (::write(fds[1], "r", 1) != 1) std::_Exit(4);
                ::close(fds[1]);
            }
        }
    }
    ::close(fds[1]);
    pollfd p{ready.get(), POLLIN, 0};
    bool started = ::poll(&p, 1, 30000) == 1;
    char byte;
    started = started && ::read(ready.get(), &byte, 1) == 1;
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(started) << "the writer never completed its first version";
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
        << "the writer failed on its own, status " << status;
    *killed = child;
}

TEST(SecureFsCrash, KilledWriterLeavesOneWholeVersion) {
    TempDir t;
    const std::string target = t / "state.json";
    ASSERT_TRUE(secure_fs::atomic_write_private(target, make_version(0)));
    std::random_device seed_source;
    const unsigned seed = seed_source();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);

    for (uint64_t round = 1; round <= 30; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const uint64_t first = round * 1000000;
        // Alternating the private and the user write.
        pid_t child = 0;
        ASSERT_NO_FATAL_FAILURE(kill_writer_at_random(
            first, random,
            [&](uint64_t n) {
                std::string data = make_version(n);
                return n % 2 ? secure_fs::atomic_write_private(target, data).ok()
                             : secure_fs::atomic_write_user(target, t.path(), data).ok();
            },
            &child));

        auto version = parse_version(read_file(target));
        ASSERT_TRUE(version.has_value()) << "the target is not one whole version";
        EXPECT_GE(*version, first);
        EXPECT_EQ(mode_of(target), 0600u);
    }
    // Killed writers may leave their temporary files, never anything else.
    for (const std::string& name : names_in(t.path())) {
        if (name != "state.json") {
            EXPECT_TRUE(name.ends_with(".kivo-tmp")) << name;
        }
    }
    EXPECT_TRUE(secure_fs::atomic_write_private(target, make_version(7)));
    EXPECT_EQ(parse_version(read_file(target)), std::optional<uint64_t>(7));
}

// A file with a second name is saved into itself: killed at any moment, the writer leaves the
// file one whole version, or else the copy of its old text beside it whole. A copy says which:
// one marked whole may be the file's only whole text; any other was cut short before the file
// was touched, so the file is whole.
TEST(SecureFsCrash, KilledInPlaceSaveLeavesTheFileOrItsCopyWhole) {
    TempDir t;
    const std::string target = t / "notes.md";
    write_file(target, make_version(0), 0640);
    ASSERT_EQ(::link(target.c_str(), (t / "other-name.md").c_str()), 0);
    std::random_device seed_source;
    const unsigned seed = seed_source();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);

    for (uint64_t round = 1; round <= 30; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const uint64_t first = round * 1000000;
        pid_t child = 0;
        ASSERT_NO_FATAL_FAILURE(kill_writer_at_random(
            first, random,
            [&](uint64_t n) {
                return secure_fs::atomic_write_user(target, t.path(), make_version(n)).ok();
            },
            &child));

        // The file stays one file under both names, with its mode.
        EXPECT_EQ(read_file(t / "other-name.md"), read_file(target));
        EXPECT_EQ(mode_of(target), 0640u);
        const std::string prefix = ".notes.md." + std::to_string(child) + "-";
        std::vector<std::string> copies;
        for (const std::string& name : names_in(t.path())) {
            if (name == "notes.md" || name == "other-name.md") continue;
            EXPECT_TRUE(name.starts_with(prefix) && name.ends_with(".kivo-bak")) << name;
            copies.push_back(name);
        }
        ASSERT_LE(copies.size(), 1u);
        const bool torn = !parse_version(read_file(target));
        if (torn) {
            ASSERT_EQ(copies.size(), 1u) << "the file is torn and no copy of its old text is left";
            auto old = parse_version(read_file(t / copies[0]));
            ASSERT_TRUE(old.has_value()) << "the copy of the old text is not whole";
        }
        if (!copies.empty()) {
            // The start finds the copy of the killed writer and tells a whole one from one cut
            // short; a whole one always holds a whole version.
            auto dir = secure_fs::open_no_symlinks(t.path(), O_RDONLY | O_DIRECTORY);
            ASSERT_TRUE(dir);
            auto found = secure_fs::leftover_copies(dir->get());
            ASSERT_EQ(found.size(), 1u);
            EXPECT_EQ(found[0].name, copies[0]);
            EXPECT_EQ(found[0].target, "notes.md");
            if (torn) {
                EXPECT_TRUE(found[0].whole) << "a torn file's copy is not marked whole";
            }
            if (found[0].whole) {
                EXPECT_TRUE(parse_version(read_file(t / copies[0])).has_value());
            }
        }
        // A copy beside a whole file is left to the user; clear it for the next round.
        for (const std::string& name : copies) ::unlink((t / name).c_str());
        // A torn file goes back to a whole version before the next writer starts from it.
        if (!parse_version(read_file(target))) write_file(target, make_version(0), 0640);
    }
}

}  // namespace
}  // namespace secure_fs_test
