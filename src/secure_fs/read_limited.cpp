// Bounded reads. The size the file reports decides before any byte is read; the read itself
// stops one byte past the limit, so a file that grows (or reports no size, as /proc files do)
// is caught without being read whole.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <limits>

#include "base/os_error.h"
#include "secure_fs/internal.h"

namespace secure_fs {
namespace {

constexpr uint64_t kMaxU64 = std::numeric_limits<uint64_t>::max();
constexpr size_t kGrowthStep = 64 * 1024;

uint64_t one_past(uint64_t limit) { return limit == kMaxU64 ? kMaxU64 : limit + 1; }

struct OpenFile {
    base::UniqueFd fd;
    uint64_t size;
};

base::Result<OpenFile> open_regular_sized(const std::string& path) {
    TRY(base::UniqueFd fd, open_regular_nonblocking(path));
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) return base::os_error();
    return OpenFile{std::move(fd), static_cast<uint64_t>(st.st_size)};
}

}  // namespace

namespace detail {

base::Result<std::string> read_at_most(int fd, uint64_t size_hint, uint64_t max) {
    // One byte past the reported size, so that a file of exactly that size ends in one buffer
    // and growth shows without a second allocation.
    uint64_t first = std::min<uint64_t>(size_hint == kMaxU64 ? size_hint : size_hint + 1, max);
    std::string out;
    out.resize(static_cast<size_t>(std::min<uint64_t>(first, std::numeric_limits<size_t>::max())));
    size_t filled = 0;
    while (true) {
        if (filled == out.size()) {
            if (filled >= max) break;
            uint64_t grown = std::max<uint64_t>(out.size() * 2, out.size() + kGrowthStep);
            out.resize(static_cast<size_t>(std::min(grown, max)));
        }
        ssize_t n = ::read(fd, out.data() + filled, out.size() - filled);
        if (n < 0) {
            if (errno == EINTR) continue;
            return base::os_error();
        }
        if (n == 0) break;
        filled += static_cast<size_t>(n);
    }
    out.resize(filled);
    return out;
}

}  // namespace detail

base::Result<std::string> read_regular_limited(const std::string& path, const Root& root,
                                               uint64_t limit) {
    TRY(std::string canonical, canonical_existing(path, root));
    TRY(OpenFile file, open_regular_sized(canonical));
    if (file.size > limit) return base::error("too-large:" + std::to_string(file.size));
    TRY(std::string bytes, detail::read_at_most(file.fd.get(), file.size, one_past(limit)));
    if (bytes.size() > limit) return base::error("too-large:" + std::to_string(bytes.size()));
    return bytes;
}

base::Result<std::string> read_private_limited(const std::string& path, uint64_t limit) {
    if (detail::has_nul(path)) return base::error("invalid-path");
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return std::string();
        return base::os_error();
    }
    if (S_ISLNK(st.st_mode)) return base::error("unsafe-state-file");
    TRY(std::string canonical, detail::canonicalize(path));
    TRY(OpenFile file, open_regular_sized(canonical));
    if (file.size > limit) return base::error("session-too-large");
    TRY(std::string bytes, detail::read_at_most(file.fd.get(), file.size, one_past(limit)));
    if (bytes.size() > limit) return base::error("session-too-large");
    return bytes;
}

}  // namespace secure_fs
