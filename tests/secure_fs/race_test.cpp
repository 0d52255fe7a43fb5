// While a folder below the root is swapped again and again for a link to a folder outside it,
// every helper keeps working on the real folder or fails; nothing outside is ever touched.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "secure_fs/secure_fs.h"
#include "tree.h"

namespace secure_fs_test {
namespace {

TEST(SecureFsRace, FolderSwappedForALinkNeverLetsAWriteOut) {
    TempDir t;
    const std::string root = t / "root";
    const std::string sub = t / "root/sub";
    const std::string held = t / "root/sub.real";
    const std::string outside = t / "outside";
    for (const std::string& dir : {root, sub, sub + "/d", outside, outside + "/d"}) {
        ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
    }
    // The outside folder holds what the helpers would hit if they followed the link.
    write_file(outside + "/f.txt", "OUTSIDE", 0644);
    write_file(outside + "/secret.txt", "SECRET", 0600);
    write_file(sub + "/f.txt", "inside", 0644);

    std::atomic<bool> stop{false};
    std::atomic<long> swaps{0};
    std::thread swapper([&] {
        while (!stop) {
            if (::rename(sub.c_str(), held.c_str()) != 0) continue;
            if (::symlink(outside.c_str(), sub.c_str()) == 0) {
                ++swaps;
                ::unlink(sub.c_str());
            }
            ::rename(held.c_str(), sub.c_str());
        }
    });

    long succeeded = 0, failed = 0, leaked_reads = 0;
    auto count = [&](bool ok) { ok ? ++succeeded : ++failed; };
    // Run until both outcomes were seen often, so the swap really raced with the helpers. Alone
    // that takes seconds, beside the other suites on a loaded machine many times as long.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(180);
    for (long i = 0; (succeeded < 2000 || failed < 2000 || swaps < 1000) &&
                     std::chrono::steady_clock::now() < deadline;
         ++i) {
        const std::string n = std::to_string(i % 50);
        count(secure_fs::atomic_write_user(sub + "/f.txt", root, "inside " + n).ok());
        count(secure_fs::atomic_write_user(sub + "/new" + n, root, "new").ok());
        count(secure_fs::atomic_replace(sub + "/f.txt", "replaced", 0644, 0644).ok());
        count(secure_fs::create_dir_no_symlinks(sub + "/made" + n).ok());
        count(secure_fs::create_symlink_no_symlinks("x", sub + "/link" + n).ok());
        count(secure_fs::set_dir_permissions_no_symlinks(sub + "/d", 0700).ok());
        count(secure_fs::set_private_dir_permissions(sub + "/d").ok());
        count(secure_fs::rename_no_symlinks(sub + "/f.txt", sub + "/g.txt").ok());
        count(secure_fs::rename_no_symlinks(sub + "/g.txt", sub + "/f.txt").ok());
        auto read = secure_fs::read_regular_limited(sub + "/f.txt", root, 100);
        count(read.ok());
        if (read && (*read == "OUTSIDE" || *read == "SECRET")) ++leaked_reads;
        auto fd = secure_fs::open_regular_nonblocking(sub + "/secret.txt");
        if (fd) ++leaked_reads;  // only the outside folder holds secret.txt
    }
    stop = true;
    swapper.join();

    EXPECT_GE(swaps.load(), 1000);
    EXPECT_GE(succeeded, 2000);
    EXPECT_GE(failed, 2000);
    EXPECT_EQ(leaked_reads, 0);
    EXPECT_EQ(names_in(outside), (std::vector<std::string>{"d", "f.txt", "secret.txt"}));
    EXPECT_EQ(read_file(outside + "/f.txt"), "OUTSIDE");
    EXPECT_EQ(read_file(outside + "/secret.txt"), "SECRET");
    EXPECT_EQ(mode_of(outside + "/f.txt"), 0644u);
    EXPECT_EQ(mode_of(outside + "/d"), 0755u);
    EXPECT_TRUE(names_in(outside + "/d").empty());
    EXPECT_FALSE(has_temp_file(outside));
}

}  // namespace
}  // namespace secure_fs_test
