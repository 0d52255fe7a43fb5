/*
 * Reads a whole regular file of bounded size. The path is examined first, then opened without
 * following a link, and the open descriptor is examined again before the bytes are read up to end
 * of file.
 */
#include "release/read_leaf.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/os_error.h"
#include "base/unique_fd.h"

namespace release {

base::Result<Leaf> read_leaf_no_follow(const std::string& path, uint64_t limit) {
    // The system calls would stop at the NUL and look at a different, shorter path.
    if (path.find('\0') != std::string::npos) return Leaf{};
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return Leaf{};
        return base::os_error();
    }
    if (!S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) > limit)
        return Leaf{LeafState::not_safe, {}};
    // O_NONBLOCK keeps the open from hanging if a FIFO has taken the file's place since the lstat.
    base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd) {
        if (errno == ELOOP) return Leaf{LeafState::not_safe, {}};
        return base::os_error();
    }
    // What was opened may differ from what was looked at: judge the open file itself.
    if (::fstat(fd.get(), &st) != 0) return base::os_error();
    if (!S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) > limit)
        return Leaf{LeafState::not_safe, {}};
    Leaf leaf{LeafState::file, {}};
    // The spare byte lets an unchanged file reach end of file without growing the buffer: 100
    // bytes get 101, and the second read returns 0.
    leaf.bytes.resize(static_cast<size_t>(st.st_size) + 1);
    size_t have = 0;
    for (;;) {
        if (have == leaf.bytes.size()) {
            if (have > limit) return Leaf{LeafState::not_safe, {}};
            leaf.bytes.resize(std::min<uint64_t>(limit + 1, have + 65536));
        }
        ssize_t n = ::read(fd.get(), leaf.bytes.data() + have, leaf.bytes.size() - have);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return base::os_error();
        if (n == 0) break;
        have += static_cast<size_t>(n);
    }
    if (have > limit) return Leaf{LeafState::not_safe, {}};
    leaf.bytes.resize(have);
    return leaf;
}

}  // namespace release
