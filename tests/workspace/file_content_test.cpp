// read_file, write_file and read_preview through their handlers, on a real tree with links that
// stay inside and leave the root, a dangling link, a FIFO and a folder.
#include "workspace/file_content.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <csignal>
#include <cstdio>
#include <optional>
#include <cstring>

#include "harness.h"

namespace workspace_test {
namespace {

// Calls read_file, write_file and read_preview through Commands on a ConfinementTree, and tests
// mime_for directly. The fixture's helpers fill in the root and the common arguments, while
// lambdas in single tests add options such as fingerprint or createNew. A typical test prepares
// files, runs a table of paths against expected answers and then reads the disk back to see what a
// write left there. kLimit is 12 * 1024 * 1024 bytes and is the largest text both read_file and
// write_file accept; one byte more gives "too-large:12582913".
constexpr size_t kLimit = 12'582'912;

// The name only labels a failing row through SCOPED_TRACE. The expected text is the complete
// answer, so a change in its form fails a row just as a wrong result does.
struct Case {
    std::string_view name;
    std::string path;
    std::string expected;
};

class FileContent : public ::testing::Test {
protected:
    std::string read(const std::string& path) const {
        return commands.call("read_file", {{"path", path}, {"root", t.root()}});
    }
    // With "head" the answer is an object with text, size and whole, where the plain read answers
    // just a JSON string.
    std::string head(const std::string& path, uint64_t bytes) const {
        return commands.call("read_file", {{"path", path}, {"root", t.root()}, {"head", bytes}});
    }
    std::string write(const std::string& path, const std::string& contents) const {
        return commands.call("write_file",
                             {{"path", path}, {"root", t.root()}, {"contents", contents}});
    }
    std::string preview(const std::string& path) const {
        return commands.call("read_preview", {{"path", path}, {"root", t.root()}});
    }
    // Sets the length with ftruncate and writes no data, so files just over a limit cost little to
    // make; their contents read as zero bytes. A failed ASSERT leaves only this helper, and the
    // calling test carries on.
    void sparse(const std::string& path, off_t size) const {
        base::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
        ASSERT_EQ(::ftruncate(fd.get(), size), 0);
    }

    ConfinementTree t;
    Commands commands;
};

TEST_F(FileContent, ReadFileAnswersTextOrItsErrorCode) {
    write_file(t.in_root("empty"), "");
    // The zero byte is at offset 7999, the last of the 8000 bytes probed. It is appended as a
    // character because inside a literal it would end the string.
    write_file(t.in_root("zero-at-7999"), std::string(7999, 'a') + '\0' + "tail");
    // At offset 8000 the zero byte is the first one past the window, and since it is valid UTF-8
    // the text is answered with it.
    write_file(t.in_root("zero-at-8000"), std::string(8000, 'a') + '\0' + "b");
    write_file(t.in_root("ff"), "abc\xFF");
    // 0xC3 opens a two-byte character that never gets its second byte. At offset 100,000 it is
    // found only if the whole text is checked, not just the probe window.
    write_file(t.in_root("ill-formed-late"), std::string(100'000, 'x') + "\xC3");
    write_file(t.in_root("bom-crlf"), "\xEF\xBB\xBFline\r\nnext");
    const Case cases[] = {
        {"plain text", t.in_root("dir/file.txt"), ok_json("hello")},
        {"empty file", t.in_root("empty"), ok_json("")},
        {"zero byte inside the probe window", t.in_root("zero-at-7999"), err("binary")},
        {"zero byte just past the window is kept", t.in_root("zero-at-8000"),
         ok_json(std::string(8000, 'a') + '\0' + "b")},
        {"lone 0xFF", t.in_root("ff"), err("not-utf8")},
        {"ill-formed far past the probe", t.in_root("ill-formed-late"), err("not-utf8")},
        {"BOM and CRLF unchanged", t.in_root("bom-crlf"), ok_json("\xEF\xBB\xBFline\r\nnext")},
        {"through a link inside", t.in_root("link_in"), ok_json("hello")},
        {"through a link out", t.in_root("link_out"), err("outside-workspace")},
        {"through a folder link out", t.in_root("link_dir_out/secret.txt"),
         err("outside-workspace")},
        {"dotdot out", t.in_root("../outside/secret.txt"), err("outside-workspace")},
        {"outside the root", t.outside("secret.txt"), err("outside-workspace")},
        {"dangling link", t.in_root("dangling"), err("dangling-symlink")},
        {"a FIFO", t.in_root("fifo"), err("not-regular")},
        {"a folder for a file", t.in_root("dir"), err("not-regular")},
        {"missing", t.in_root("missing"), err(kNoSuchFile)},
        {"NUL in the path", secure_fs_test::with_nul(t.in_root("empty"), "x"), err("invalid-path")},
    };
    // The NUL row builds on the path of an existing empty file, so a handler that stopped at the
    // zero byte would answer an empty text instead of "invalid-path".
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(read(c.path), c.expected);
    }
}

// What the tree may hold besides files: each gets the code the page has a sentence for, never
// the system's text of the refused open.
TEST_F(FileContent, SpecialFilesAndLinkLoopsAnswerTheirCodes) {
    int sock = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(sock, 0);
    // Closes the descriptor on every way out of the test, including a failed ASSERT below.
    base::UniqueFd sock_owner(sock);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string sock_path = t.in_root("sock");
    // The copy below has no bound of its own. Strictly less also leaves room for the terminating
    // zero, which the zero-initialised addr already holds.
    ASSERT_LT(sock_path.size(), sizeof addr.sun_path);
    std::copy(sock_path.begin(), sock_path.end(), addr.sun_path);
    // Binding is what creates the socket's entry in the tree; nobody needs to listen on it.
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    const Case cases[] = {
        {"a FIFO", t.in_root("fifo"), err("not-regular")},
        {"a socket", sock_path, err("not-regular")},
        {"a link to itself", t.in_root("loop"), err("dangling-symlink")},
        {"below a link to itself", t.in_root("loop/file.txt"), err("dangling-symlink")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The plain read, the head and the preview must agree on these codes. A link to itself can
        // never be resolved, and it shares its code with a dangling link.
        EXPECT_EQ(read(c.path), c.expected);
        EXPECT_EQ(head(c.path, 100), c.expected);
        EXPECT_EQ(preview(c.path), c.expected);
    }
}

TEST_F(FileContent, ReadFileLimitIsInclusive) {
    write_file(t.in_root("at-limit"), std::string(kLimit, 'a'));
    write_file(t.in_root("over-limit"), std::string(kLimit + 1, 'a'));
    std::string at = read(t.in_root("at-limit"));
    // The letter 'a' needs no escape in JSON, so the length is exactly 3 + 12,582,912 + 2 =
    // 12,582,917. Comparing only the length keeps a failure from printing the whole text.
    EXPECT_EQ(at.size(), 3 + kLimit + 2);  // "ok " and the quotes
    EXPECT_EQ(read(t.in_root("over-limit")), err("too-large:12582913"));
}

// The first part of a file for a first look: whole lines, whole characters, and the whole read's
// refusals as far as the head shows them.
TEST_F(FileContent, ReadFileHeadCutsOnLinesAndCharacters) {
    const std::string e_acute = "\xC3\xA9";
    // Makes the files longer than the heads that are meant to cut them, and adds no line end that
    // could become a cut point.
    const std::string long_tail(200, 'z');
    struct Row {
        std::string_view name;
        std::string contents;
        uint64_t head;
        std::string expected;  // the answer, "ok" rows as {"text", "size", "whole"}
    };
    // The size is always that of the whole file, even when the text is only its first part.
    auto part = [](const std::string& text, size_t size, bool whole) {
        return ok_json({{"text", text}, {"size", size}, {"whole", whole}});
    };
    // The line ends close at bytes 4, 8 and 14. A head of 12 stops inside "three", so the text
    // goes back to byte 8, after "two".
    const std::string lines = "one\ntwo\nthree\n" + long_tail;
    // The lines end at bytes 5 and 10. A head of 10 takes both, while a head of 9 stops between CR
    // and LF and falls back to byte 5.
    const std::string crlf = "one\r\ntwo\r\n" + long_tail;
    // The two bytes of the accented letter are at offsets 8 and 9. A head of 9 would split it and
    // gives just the eight letters before; a head of 10 keeps it.
    const std::string wide = std::string(8, 'a') + e_acute + long_tail;
    // The CR at offset 8 is the last byte of a head of 9. It is left out, because within the head
    // it cannot be told whether an LF follows.
    const std::string with_cr = std::string(8, 'a') + "\r" + long_tail;
    // The zero byte at offset 6000 is far beyond the head of 100 but inside the 8000 bytes probed.
    const std::string late_zero = std::string(6000, 'a') + '\0' + std::string(3000, 'b');
    // The bad byte is at offset 3 with a line end right after it, so a cut at the last line end
    // still includes it.
    const std::string early_bad = "ok\n\xFF\n" + long_tail;
    // The bad byte is the last of 204, well past the head of 64.
    const std::string late_bad = "ok\n" + long_tail + "\xFF";
    const Row rows[] = {
        {"a file shorter than the head is read whole", "short\r\n", 64, part("short\r\n", 7, true)},
        {"a file exactly the head's size is whole", "1234\n", 5, part("1234\n", 5, true)},
        {"cut after the last line end inside the head", lines, 12, part("one\ntwo\n", lines.size(), false)},
        {"CRLF stays together", crlf, 10, part("one\r\ntwo\r\n", crlf.size(), false)},
        {"CRLF cut between its two bytes keeps the line before", crlf, 9, part("one\r\n", crlf.size(), false)},
        {"a long line is cut before a split character", wide, 9, part(std::string(8, 'a'), wide.size(), false)},
        {"a whole character at the end stays", wide, 10, part(std::string(8, 'a') + e_acute, wide.size(), false)},
        {"a long line never ends in a lone CR", with_cr, 9, part(std::string(8, 'a'), with_cr.size(), false)},
        // The probe window counts even past a small head, as the whole read would refuse it.
        {"a zero byte in the probe window past the head", late_zero, 100, err("binary")},
        {"ill-formed text inside the head", early_bad, 64, err("not-utf8")},
        // Only the whole read sees it; the page must get its refusal from there.
        {"ill-formed text past the head is not seen", late_bad, 64,
         part("ok\n", late_bad.size(), false)},
    };
    // The rows rewrite the same file, so each answer has to come from what is on disk at that
    // moment.
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        write_file(t.in_root("f"), r.contents);
        EXPECT_EQ(head(t.in_root("f"), r.head), r.expected);
    }
    // The file holds nothing but zero bytes, so a probe of its contents would answer "binary".
    // Expecting "too-large" shows that the size is judged first, and that it is the file's size
    // and not the head's.
    sparse(t.in_root("huge"), kLimit + 1);
    EXPECT_EQ(head(t.in_root("huge"), 64), err("too-large:12582913"));
    EXPECT_EQ(head(t.in_root("link_out"), 64), err("outside-workspace"));
    EXPECT_EQ(head(t.in_root("fifo"), 64), err("not-regular"));
}

// The head and the whole are two reads: what the file holds at the second is what it answers.
TEST_F(FileContent, ReadFileWholeAfterAHeadAnswersTheFileAsItIsThen) {
    write_file(t.in_root("f"), "first\n" + std::string(100, 'x'));
    // The 16 bytes cover "first", its line end and ten of the x's. The text is cut after the line
    // end, while the size counts all 6 + 100 bytes.
    EXPECT_EQ(head(t.in_root("f"), 16), ok_json({{"text", "first\n"}, {"size", 106}, {"whole", false}}));
    write_file(t.in_root("f"), "changed\n");
    EXPECT_EQ(read(t.in_root("f")), ok_json("changed\n"));
}

namespace {

// FNV-1a 64 of the bytes as 16 lower-case hexadecimal digits, written out apart from the code.
std::string reference_digest(std::string_view bytes) {
    uint64_t h = 14695981039346656037ull;
    // The bytes must be taken as unsigned: where char is signed, 0xFF would widen to a 64-bit
    // value with all upper bits set and spoil the digest.
    for (unsigned char c : bytes) {
        h ^= c;
        // The product is meant to wrap modulo 2^64, which unsigned arithmetic guarantees.
        h *= 1099511628211ull;
    }
    // Room for 16 digits and the terminating zero. The format pads with leading zeros, so a small
    // hash still gives 16 digits.
    char buf[17];
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(h));
    return buf;
}

// Sets a file's modification time to `ms` milliseconds (and some nanoseconds) after the epoch.
void set_mtime(const std::string& path, int64_t ms) {
    // UTIME_OMIT leaves the access time alone. For 1712345678123 this sets 1712345678 seconds and
    // 123,987,654 nanoseconds; the extra 987,654 make sure that the handler cuts down to 123 ms,
    // as rounding would give 124. Negative values do not work here, since their remainder would be
    // negative too.
    struct timespec times[2] = {{0, UTIME_OMIT}, {ms / 1000, (ms % 1000) * 1'000'000 + 987'654}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

int64_t mtime_ms_of(const std::string& path) {
    struct stat st;
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    // Cuts the nanoseconds down to whole milliseconds, the same way the handler is expected to.
    // stat follows links, so for a link this is its target's time.
    return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1'000'000;
}

// Builds the expected object from the raw bytes, so the size counts bytes and not characters.
Json fingerprint(std::string_view bytes, int64_t mtime) {
    return {{"size", bytes.size()}, {"mtime", mtime}, {"digest", reference_digest(bytes)}};
}

}  // namespace

// Asked for, a whole text comes with what identifies that version on disk: the bytes as they
// are (a byte-order mark and CR LF line ends count), the time in milliseconds. A head that is not
// the whole file has none; the refusals are the plain read's.
TEST_F(FileContent, ReadFileFingerprintOfTheBytesOnDisk) {
    // Leaves "head" out entirely unless one is given, because its presence alone changes the form
    // of the answer.
    auto read_printed = [&](const std::string& path, std::optional<uint64_t> head = std::nullopt) {
        Json args = {{"path", path}, {"root", t.root()}, {"fingerprint", true}};
        if (head) args["head"] = *head;
        return commands.call("read_file", args);
    };
    // These are 16 bytes: 3 for the mark, 5 for "line ", 2 for the accented letter, 2 for CR LF
    // and 4 for "next". A head of 64 therefore reads it whole, while a head of 8 stops just before
    // the accented letter.
    const std::string text = "\xEF\xBB\xBFline \xC3\xA9\r\nnext";
    write_file(t.in_root("f"), text);
    // Has to follow the write, which sets the modification time to the present.
    set_mtime(t.in_root("f"), 1712345678123);
    EXPECT_EQ(read_printed(t.in_root("f")), ok_json({{"text", text}, {"fingerprint", fingerprint(text, 1712345678123)}}));
    EXPECT_EQ(read_printed(t.in_root("f"), 64),
              ok_json({{"text", text}, {"size", text.size()}, {"whole", true}, {"fingerprint", fingerprint(text, 1712345678123)}}));
    EXPECT_EQ(read_printed(t.in_root("f"), 8), ok_json({{"text", "\xEF\xBB\xBFline "}, {"size", text.size()}, {"whole", false}}));
    // Through a link inside: the file it resolves to.
    EXPECT_EQ(read_printed(t.in_root("link_in")), ok_json({{"text", "hello"}, {"fingerprint", fingerprint("hello", mtime_ms_of(t.in_root("dir/file.txt")))}}));
    // The same bytes at another time have the same digest; other bytes of the same size another.
    write_file(t.in_root("g"), "abc");
    set_mtime(t.in_root("g"), 5);
    // The digest is spelled out here, so a mistake shared by reference_digest and the handler
    // would still show.
    EXPECT_EQ(read_printed(t.in_root("g")), ok_json({{"text", "abc"}, {"fingerprint", {{"size", 3}, {"mtime", 5}, {"digest", "e71fa2190541574b"}}}}));
    write_file(t.in_root("g"), "abd");
    // The write has moved the time, so it is set back to 5. Size and time now equal those of
    // "abc", and only the digest tells the two versions apart.
    set_mtime(t.in_root("g"), 5);
    EXPECT_EQ(read_printed(t.in_root("g")), ok_json({{"text", "abd"}, {"fingerprint", fingerprint("abd", 5)}}));
    EXPECT_NE(reference_digest("abd"), "e71fa2190541574b");

    write_file(t.in_root("zero"), std::string(10, 'a') + '\0');
    write_file(t.in_root("ff"), "abc\xFF");
    sparse(t.in_root("huge"), kLimit + 1);
    EXPECT_EQ(read_printed(t.in_root("zero")), err("binary"));
    EXPECT_EQ(read_printed(t.in_root("ff")), err("not-utf8"));
    EXPECT_EQ(read_printed(t.in_root("huge")), err("too-large:12582913"));
    EXPECT_EQ(read_printed(t.in_root("link_out")), err("outside-workspace"));
    EXPECT_EQ(read_printed(t.in_root("fifo")), err("not-regular"));
    EXPECT_EQ(read_printed(t.in_root("missing")), err(kNoSuchFile));
}

// Asked for, a save answers the fingerprint a later read of the file gives, and nothing is
// written when the save is refused.
TEST_F(FileContent, WriteFileFingerprintIsWhatALaterReadGives) {
    auto write_printed = [&](const std::string& path, const std::string& contents) {
        return commands.call("write_file", {{"path", path}, {"root", t.root()}, {"contents", contents}, {"fingerprint", true}});
    };
    const std::string text = "saved \xE2\x9C\x93\r\n";
    std::string answer = write_printed(t.in_root("new.txt"), text);
    // The time is read from the file after the save, so the answer must carry the time the
    // finished file keeps.
    EXPECT_EQ(answer, ok_json(fingerprint(text, mtime_ms_of(t.in_root("new.txt")))));
    EXPECT_EQ(commands.call("read_file", {{"path", t.in_root("new.txt")}, {"root", t.root()}, {"fingerprint", true}}),
              ok_json({{"text", text}, {"fingerprint", Json::parse(answer.substr(3))}}));
    EXPECT_EQ(write_printed(t.in_root("link_out"), "x"), err("outside-workspace"));
    EXPECT_EQ(write_printed(t.in_root("big.txt"), std::string(kLimit + 1, 'a')), err("too-large:12582913"));
    EXPECT_FALSE(exists_no_follow(t.in_root("big.txt")));
}

TEST_F(FileContent, WriteFileCreatesOrReplacesAtomically) {
    secure_fs_test::UmaskScope mask(022);
    // 0600 differs from the 0644 a new file gets under this umask, so the check below can tell a
    // kept mode from a fresh one.
    write_file(t.in_root("private"), "old", 0600);
    const Case cases[] = {
        {"new file", t.in_root("new.txt"), ok_json(nullptr)},
        {"existing file keeps its mode", t.in_root("private"), ok_json(nullptr)},
        {"through a link inside replaces its target", t.in_root("link_in"), ok_json(nullptr)},
        {"through a link out", t.in_root("link_out"), err("outside-workspace")},
        {"into a folder link out", t.in_root("link_dir_out/new.txt"), err("outside-workspace")},
        {"outside the root", t.outside("new.txt"), err("outside-workspace")},
        {"dangling link", t.in_root("dangling"), err("dangling-symlink")},
        {"a FIFO", t.in_root("fifo"), err("not-regular")},
        {"a folder for a file", t.in_root("dir"), err("not-regular")},
        {"missing parent", t.in_root("nowhere/new.txt"), err(kNoSuchFile)},
    };
    // The order of the rows does not matter as long as they write to different files: link_in
    // leads to dir/file.txt, which no other row touches.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(write(c.path, "fresh"), c.expected);
    }
    EXPECT_EQ(read_file(t.in_root("new.txt")), "fresh");
    // 0666 without the umask's 022.
    EXPECT_EQ(mode_of(t.in_root("new.txt")), 0644u);
    EXPECT_EQ(read_file(t.in_root("private")), "fresh");
    EXPECT_EQ(mode_of(t.in_root("private")), 0600u);
    // The text arrived in the link's target, so the write resolved the link first.
    EXPECT_EQ(read_file(t.in_root("dir/file.txt")), "fresh");
    EXPECT_EQ(read_file(t.outside("secret.txt")), "SECRET");
    EXPECT_FALSE(exists_no_follow(t.outside("new.txt")));
    EXPECT_EQ(names_in(t.tmp("outside")), std::vector<std::string>{"secret.txt"});
}

// A duplicate is written as a new file: it never goes over an entry, and a write that fails
// (here the process's file-size limit, as a full disk would) leaves no file behind.
TEST_F(FileContent, WriteFileCreateNewIsWholeOrNothing) {
    secure_fs_test::UmaskScope mask(022);
    write_file(t.in_root("taken.txt"), "theirs");
    auto create = [&](const std::string& path, const std::string& contents) {
        return commands.call("write_file", {{"path", path},
                                            {"root", t.root()},
                                            {"contents", contents},
                                            {"createNew", true}});
    };
    // Two rows differ from a plain write on purpose. Without createNew, link_in is written through
    // and a dangling link answers "dangling-symlink"; here both names simply count as taken.
    const Case cases[] = {
        {"new file", t.in_root("copy.txt"), ok_json(nullptr)},
        {"an existing file stays", t.in_root("taken.txt"), err("exists")},
        {"a link inside is not written through", t.in_root("link_in"), err("exists")},
        {"a dangling link is taken too", t.in_root("dangling"), err("exists")},
        {"a folder", t.in_root("dir"), err("exists")},
        {"into a folder link out", t.in_root("link_dir_out/new.txt"), err("outside-workspace")},
        {"outside the root", t.outside("new.txt"), err("outside-workspace")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(create(c.path, "fresh"), c.expected);
    }
    EXPECT_EQ(read_file(t.in_root("copy.txt")), "fresh");
    EXPECT_EQ(mode_of(t.in_root("copy.txt")), 0644u);
    EXPECT_EQ(read_file(t.in_root("taken.txt")), "theirs");
    // This is the file link_in leads to, and it keeps the text it had from the start.
    EXPECT_EQ(read_file(t.in_root("dir/file.txt")), "hello");
    EXPECT_FALSE(exists_no_follow(t.outside("new.txt")));

    EXPECT_EQ(create(t.in_root("big.txt"), std::string(kLimit + 1, 'a')), err("too-large:12582913"));
    EXPECT_FALSE(exists_no_follow(t.in_root("big.txt")));

    struct rlimit before;
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
    struct rlimit small = before;
    // Only the soft limit is lowered. The hard limit stays, as an unprivileged process could not
    // raise it again afterwards.
    small.rlim_cur = 4;
    // By default SIGXFSZ ends the process. Once it is ignored, the write fails with EFBIG instead,
    // so this must come before the limit is set.
    auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // The limit lets the first four of the 100 bytes through, so the failure can come after part
    // of the text is written. The answer is kept and compared only after the limit is restored,
    // because the limit holds for the whole process, including any file the test run itself writes
    // to.
    std::string failed = create(t.in_root("half.txt"), std::string(100, 'b'));
    ::setrlimit(RLIMIT_FSIZE, &before);
    ::signal(SIGXFSZ, old_handler);
    // 27 is the number of EFBIG on Linux.
    EXPECT_EQ(failed, err(std::strerror(EFBIG) + std::string(" (os error 27)")));
    EXPECT_FALSE(exists_no_follow(t.in_root("half.txt")));
}

TEST_F(FileContent, WriteFileLimitIsInclusiveAndCheckedBeforeTheDisk) {
    EXPECT_EQ(write(t.in_root("at-limit"), std::string(kLimit, 'a')), ok_json(nullptr));
    EXPECT_EQ(std::filesystem::file_size(t.in_root("at-limit")), kLimit);
    EXPECT_EQ(write(t.in_root("over-limit"), std::string(kLimit + 1, 'a')),
              err("too-large:12582913"));
    EXPECT_FALSE(exists_no_follow(t.in_root("over-limit")));
    // Refused by its length even where the disk would refuse it too.
    EXPECT_EQ(write(t.outside("x"), std::string(kLimit + 1, 'a')), err("too-large:12582913"));
}

// A plain TEST without the fixture, because mime_for works on the path's text alone and the files
// named here need not exist.
TEST(FilePreview, MimeTypeFromTheLastDotOfTheWholePath) {
    struct Row {
        std::string_view path, mime;
    } rows[] = {
        {"IMG.JPEG", "image/jpeg"},
        {"a/photo.jpg", "image/jpeg"},
        {"clip.M4V", "video/mp4"},
        {"song.m4a", "audio/mp4"},
        {"x.png", "image/png"},
        {"x.gif", "image/gif"},
        {"x.webp", "image/webp"},
        {"x.bmp", "image/bmp"},
        {"favicon.ico", "image/x-icon"},
        {"x.avif", "image/avif"},
        {"Doc.Pdf", "application/pdf"},
        {"x.mp4", "video/mp4"},
        {"x.MOV", "video/quicktime"},
        {"x.webm", "video/webm"},
        {"x.mp3", "audio/mpeg"},
        {"x.wav", "audio/wav"},
        {"ÉTÉ.WEBM", "video/webm"},
        {".png", "image/png"},
        {"archive.tar.gz", "application/octet-stream"},
        {"Makefile", "application/octet-stream"},
        // The dot of the folder's name counts, so this never matches.
        {"assets.png/Makefile", "application/octet-stream"},
        {"x.png.txt", "application/octet-stream"},
    };
    // Everything after the last dot is compared without regard to ASCII case. For
    // "assets.png/Makefile" that is "png/Makefile", which matches no type, and for "x.png.txt" it
    // is "txt".
    for (const Row& r : rows) {
        SCOPED_TRACE(r.path);
        EXPECT_EQ(workspace::mime_for(r.path), r.mime);
    }
}

TEST_F(FileContent, ReadPreviewAnswersMimeAndBase64) {
    // The length is given because the last of the nine bytes is zero and would otherwise be
    // dropped as the literal's end. Nine bytes make twelve Base64 characters with no padding.
    write_file(t.in_root("pic.PNG"), std::string("\x89PNG\r\n\x1A\n\0", 9));
    write_file(t.in_root("empty.mp3"), "");
    // The link's text is relative, so it resolves to pic.PNG in the same folder.
    make_symlink("pic.PNG", t.in_root("alias.pdf"));
    const Case cases[] = {
        {"image", t.in_root("pic.PNG"),
         ok_json({{"mime", "image/png"}, {"base64", "iVBORw0KGgoA"}})},
        {"empty", t.in_root("empty.mp3"), ok_json({{"mime", "audio/mpeg"}, {"base64", ""}})},
        // The type follows the path as passed, not the file it resolves to.
        {"link named otherwise", t.in_root("alias.pdf"),
         ok_json({{"mime", "application/pdf"}, {"base64", "iVBORw0KGgoA"}})},
        {"through a link out", t.in_root("link_out"), err("outside-workspace")},
        {"outside the root", t.outside("secret.txt"), err("outside-workspace")},
        {"dangling link", t.in_root("dangling"), err("dangling-symlink")},
        {"a FIFO", t.in_root("fifo"), err("not-regular")},
        {"a folder for a file", t.in_root("dir"), err("not-regular")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(preview(c.path), c.expected);
    }
}

TEST_F(FileContent, ReadPreviewLimitIsInclusive) {
    // Sparse files suit this test, since a preview has no check for binary content and a file of
    // zero bytes is accepted.
    sparse(t.in_root("at-limit.mp4"), workspace::kPreviewReadLimit);
    sparse(t.in_root("over-limit.mp4"), workspace::kPreviewReadLimit + 1);
    std::string at = preview(t.in_root("at-limit.mp4"));
    // Zero bytes in Base64 are all 'A'; the answer is checked by its shape, not parsed.
    std::string expected = ok_json({{"mime", "video/mp4"}, {"base64", "@"}});
    // '@' is not in the Base64 alphabet and occurs nowhere else in the answer. It marks where the
    // encoded data goes and splits the answer into a fixed start and a fixed end.
    size_t at_sign = expected.find('@');
    // The expected length drops the '@' and adds four characters for every three bytes. The limit
    // is 62,914,560, which divides by three, so 83,886,080 characters come out without padding.
    // This is an ASSERT because the positions computed below need an answer of this length.
    ASSERT_EQ(at.size(), expected.size() - 1 + workspace::kPreviewReadLimit / 3 * 4);
    EXPECT_EQ(at.substr(0, at_sign), expected.substr(0, at_sign));
    EXPECT_EQ(at.substr(at.size() - (expected.size() - at_sign - 1)), expected.substr(at_sign + 1));
    // The first character that is not 'A' must be the one that begins the fixed end. Together with
    // the length check this shows that everything between start and end is 'A'.
    EXPECT_EQ(at.find_first_not_of('A', at_sign), at.size() - (expected.size() - at_sign - 1));
    EXPECT_EQ(preview(t.in_root("over-limit.mp4")), err("too-large:62914561"));
}

}  // namespace
}  // namespace workspace_test
