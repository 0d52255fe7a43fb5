// Bounded reads: inclusive limits, refusal by size before reading, files that hold more than
// they report, and everything that is not a regular file.
#include <gtest/gtest.h>

#include "secure_fs/internal.h"
#include "tree.h"

namespace secure_fs_test {
namespace {

struct Case {
    std::string name;
    std::string path;
    uint64_t limit;
    std::string expected;
};

// Google Test builds a new fixture object for each test, so each one starts from its own tree. The
// member t is built before the constructor body runs, which is why the body can already add files
// under the root.
class SecureFsRead : public ::testing::Test {
protected:
    SecureFsRead() {
        write_file(t.in_root("ten"), "0123456789");
        write_file(t.in_root("eleven"), "0123456789X");
        write_file(t.in_root("empty"), "");
        // A sparse file of 1 TiB: reading it would take all memory; its size alone refuses it.
        base::UniqueFd fd(::open(t.in_root("huge").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
        // ftruncate sets the length without writing data. The cast comes before the shift because
        // shifting a 32-bit int by 40 is undefined; the result is 1099511627776, the size named in
        // the refusal below.
        EXPECT_EQ(::ftruncate(fd.get(), off_t{1} << 40), 0);
    }
    ConfinementTree t;
};

TEST_F(SecureFsRead, RegularLimitedReadsWithinTheRootAndTheLimit) {
    // The number after too-large is the file's size, not the limit: 5 for "hello" with limit 0. A
    // link is judged by where it ends, so link_in is read and link_out is refused although both
    // names lie in the root.
    const std::vector<Case> cases = {
        {"exactly the limit", t.in_root("ten"), 10, ok("0123456789")},
        {"one byte over", t.in_root("eleven"), 10, err("too-large:11")},
        {"empty with limit 0", t.in_root("empty"), 0, ok("")},
        {"one byte with limit 0", t.in_root("dir/file.txt"), 0, err("too-large:5")},
        {"no effective limit", t.in_root("ten"), UINT64_MAX, ok("0123456789")},
        {"refused by size unread", t.in_root("huge"), 10, err("too-large:1099511627776")},
        {"link inside", t.in_root("link_in"), 100, ok("hello")},
        {"link outside", t.in_root("link_out"), 100, err("outside-workspace")},
        {"folder link outside", t.in_root("link_dir_out/secret.txt"), 100,
         err("outside-workspace")},
        {"dangling link", t.in_root("dangling"), 100, err("dangling-symlink")},
        {"a FIFO", t.in_root("fifo"), 100, err("not-regular")},
        {"a folder", t.in_root("dir"), 100, err("not-regular")},
        {"missing", t.in_root("missing"), 100, err(kNoSuchFile)},
        {"escape", t.in_root("../outside/secret.txt"), 100, err("outside-workspace")},
        {"NUL", with_nul(t.in_root("ten"), "/.."), 100, err("invalid-path")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(describe(secure_fs::read_regular_limited(c.path, t.root(), c.limit)),
                  c.expected);
    }
}

TEST_F(SecureFsRead, RegularLimitedWithoutRoot) {
    // Without a root nothing is confined: the outside file that the table above refuses is read
    // here, and its 6 bytes just fit the limit.
    EXPECT_EQ(describe(secure_fs::read_regular_limited(t.outside("secret.txt"), std::nullopt, 6)),
              ok("SECRET"));
    // A character device is refused for its type, although reading it would simply give no bytes.
    EXPECT_EQ(describe(secure_fs::read_regular_limited("/dev/null", std::nullopt, 6)),
              err("not-regular"));
    // /proc files report size 0 and hold more: the read stops one byte past the limit.
    EXPECT_EQ(describe(secure_fs::read_regular_limited("/proc/self/status", std::nullopt, 10)),
              err("too-large:11"));
}

TEST_F(SecureFsRead, PrivateLimitedRefusesLinksAndTreatsMissingAsEmpty) {
    // A missing parent folder counts as empty too, but a path that runs through a regular file
    // (ten/x) stays an error. In the last row the NUL ends the path, so a C call would open the
    // 10-byte file and succeed.
    const std::vector<Case> cases = {
        {"missing", t.in_root("missing.json"), 100, ok("")},
        {"missing folder", t.in_root("nope/missing.json"), 100, ok("")},
        {"exactly the limit", t.in_root("ten"), 10, ok("0123456789")},
        {"one byte over", t.in_root("eleven"), 10, err("session-too-large")},
        {"refused by size unread", t.in_root("huge"), 10, err("session-too-large")},
        {"holds more than it reports", "/proc/self/status", 10, err("session-too-large")},
        {"link to a valid file", t.in_root("link_in"), 100, err("unsafe-state-file")},
        {"dangling link", t.in_root("dangling"), 100, err("unsafe-state-file")},
        {"a folder", t.in_root("dir"), 100, err("not-regular")},
        {"a FIFO", t.in_root("fifo"), 100, err("not-regular")},
        {"below a file", t.in_root("ten/x"), 100, err(kNotADir)},
        {"NUL", with_nul(t.in_root("ten"), ""), 100, err("invalid-path")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(describe(secure_fs::read_private_limited(c.path, c.limit)), c.expected);
    }
}

TEST_F(SecureFsRead, ReadAtMostStopsAtTheBoundWhateverTheSizeHint) {
    write_file(t.in_root("hundred"), std::string(100, 'h'));
    // The expected size is the smaller of max and the file's 100 bytes, whatever the hint: 10/50
    // gives 50, and 200/1000 gives 100 with no padding left from the larger hint.
    struct Bound {
        uint64_t hint;
        uint64_t max;
        size_t expected;
    };
    // A hint below the real size is a file that grew after its size was taken.
    for (Bound b : {Bound{100, 101, 100}, Bound{0, 1000, 100}, Bound{10, 50, 50},
                    Bound{0, 0, 0}, Bound{200, 1000, 100}}) {
        SCOPED_TRACE(std::to_string(b.hint) + "/" + std::to_string(b.max));
        // Opened anew for each row, because reading moves the offset and the next row would start
        // where the last one stopped.
        base::UniqueFd fd(::open(t.in_root("hundred").c_str(), O_RDONLY | O_CLOEXEC));
        auto bytes = secure_fs::detail::read_at_most(fd.get(), b.hint, b.max);
        ASSERT_TRUE(bytes) << bytes.error();
        EXPECT_EQ(bytes->size(), b.expected);
    }
}

}  // namespace
}  // namespace secure_fs_test
