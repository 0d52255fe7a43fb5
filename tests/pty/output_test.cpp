// The reader thread: every byte of the shell's output reaches the channel, in order, in pieces
// of at most 8192 bytes, and one empty piece ends it.
#include <random>
#include <regex>

#include "harness.h"

using namespace pty_test;

namespace {

// Random bytes with the awkward parts of terminal output mixed in: invalid UTF-8, multi-byte
// characters and escape sequences that will be cut at arbitrary piece borders.
std::string awkward_bytes(size_t size) {
    const std::string fragments[] = {"\x1b[38;5;196m", "\x1b]0;title\x07", "\xc3\xa9", "\xe2\x82\xac",
                                     "\xf0\x9f\x98\x80", "\xff\xfe", "\xc3", "\xed\xa0\x80",
                                     std::string("\0\r\n", 3)};
    std::mt19937 rng(4242);
    std::string out;
    out.reserve(size + 16);
    while (out.size() < size) {
        if (rng() % 4 == 0)
            out += fragments[rng() % std::size(fragments)];
        else
            out += static_cast<char>(rng() & 0xff);
    }
    out.resize(size);
    return out;
}

void expect_ended_and_gone(Terminals& t, const Terminals::Spawned& s) {
    ASSERT_TRUE(s.out->wait_for_end()) << s.out->all();
    // The reader takes the entry out right after its last message.
    EXPECT_TRUE(eventually([&] { return !pty::get(t.ptys(), s.id).ok(); }));
    EXPECT_EQ(s.out->ends(), 1);
    EXPECT_FALSE(s.out->anything_after_end());
    EXPECT_EQ(s.out->sizes().back(), 0u);
    std::string unknown = "unknown pty " + std::to_string(s.id);
    auto w = t.call("pty_write", {{"id", s.id}, {"data", "x"}});
    ASSERT_FALSE(w.ok());
    EXPECT_EQ(w.error(), unknown);
    auto b = t.busy(s.id);
    ASSERT_FALSE(b.ok());
    EXPECT_EQ(b.error(), unknown);
    // The shell was reaped, not left as a zombie.
    EXPECT_TRUE(eventually([&] { return !process_exists(s.pid); }));
}

}  // namespace

TEST(PtyOutput, BurstArrivesWholeInOrderInBoundedPieces) {
    const std::string data = awkward_bytes(6u << 20);
    ASSERT_EQ(data.find("<<END>>"), std::string::npos);
    std::string file = Folders::get().root + "/burst.bin";
    { std::ofstream(file, std::ios::binary) << data; }
    for (const char* shell : {kBash, kZsh}) {
        SCOPED_TRACE(shell);
        EnvScope env({{"SHELL", shell}});
        Terminals t;
        auto s = t.spawn();
        // Raw mode turns off the terminal's own output processing, so the bytes pass unchanged.
        t.write(s.id, "stty raw -echo; printf '\\x3c\\x3cBEGIN\\x3e\\x3e'; cat " + file +
                          "; printf '\\x3c\\x3cEND\\x3e\\x3e'; stty sane; exit\r");
        ASSERT_TRUE(s.out->wait([](const std::string& all) { return all.find("<<END>>") != std::string::npos; }, 60s));
        expect_ended_and_gone(t, s);
        std::string all = s.out->all();
        size_t begin = all.find("<<BEGIN>>");
        size_t end = all.find("<<END>>");
        ASSERT_NE(begin, std::string::npos);
        std::string got = all.substr(begin + 9, end - begin - 9);
        ASSERT_EQ(got.size(), data.size());
        EXPECT_TRUE(got == data);
        auto sizes = s.out->sizes();
        EXPECT_GT(sizes.size(), data.size() / 8192);
        for (size_t n : sizes) EXPECT_LE(n, 8192u);
    }
}

TEST(PtyOutput, ShellThatExitsAtOnceIsReportedAndRemoved) {
    for (const char* shell : {kBash, kZsh}) {
        SCOPED_TRACE(shell);
        EnvScope env({{"SHELL", shell}});
        Terminals t;
        auto s = t.spawn({}, false);
        t.write(s.id, "echo BYE\"\"42; exit 3\r");
        ASSERT_TRUE(s.out->wait_for_text("BYE42"));
        expect_ended_and_gone(t, s);
        EXPECT_EQ(t.ptys().size(), 0u);
    }
}

TEST(PtyOutput, PageGoneEndsTheShell) {
    EnvScope env({{"SHELL", kBash}});
    Terminals t;
    auto s = t.spawn();
    s.out->refuse();
    // The prompt after the marker may already be the refused piece, so the write may find
    // the terminal gone.
    (void)t.call("pty_write", {{"id", s.id}, {"data", "echo more output\r"}});
    // Nobody can reach this terminal any more: it is removed and its shell ended and reaped.
    EXPECT_TRUE(eventually([&] { return t.ptys().size() == 0 && !process_exists(s.pid); }));
    EXPECT_EQ(s.out->refused(), 1);
    EXPECT_EQ(s.out->ends(), 0);
}
