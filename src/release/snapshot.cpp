#include "release/snapshot.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "base/os_error.h"
#include "base/unique_fd.h"
#include "release/files.h"
#include "release/inbox.h"
#include "release/run_record.h"
#include "release/text.h"

namespace release {
namespace {

constexpr uint64_t kRefLimit = 4096;

void text_record(SipHasher13& h, std::string_view text) {
    h.write(text);
    h.write_u8(0xFF);
}

void path_record(SipHasher13& h, const std::string& path) { text_record(h, lossy_utf8(path)); }

// The root as its components' bytes and one word folded from their lengths, so "/ab/c" and
// "/a/bc" differ although their bytes agree.
void root_record(SipHasher13& h, const std::string& root) {
    uint64_t lengths = 0;
    for (size_t start = 0; start < root.size();) {
        size_t end = root.find('/', start);
        if (end == std::string::npos) end = root.size();
        if (end > start) {
            h.write(root.data() + start, end - start);
            lengths = lengths * 0x100000001b3ull ^ (end - start + 1);
        }
        start = end + 1;
    }
    h.write_u64(lengths);
}

base::Error unsafe(const std::string& path) {
    return base::error("unsafe-release-source: " + lossy_utf8(path));
}

// The 0x00 of an absent entry, or the entry's metadata without following a last link; an
// entry whose path cannot exist (a NUL inside) counts as absent.
base::Result<bool> look(const std::string& path, struct stat& st, SipHasher13& h) {
    if (path.find('\0') == std::string::npos && ::lstat(path.c_str(), &st) == 0) return true;
    if (path.find('\0') != std::string::npos || errno == ENOENT || errno == ENOTDIR) {
        h.write_u8(0x00);
        return false;
    }
    return base::os_error();
}

void stamp(SipHasher13& h, const struct stat& st) {
    h.write_u64(static_cast<uint64_t>(st.st_size));
    h.write_u64(1);
    h.write_i64(static_cast<int64_t>(st.st_mtim.tv_sec));
    h.write_u32(static_cast<uint32_t>(st.st_mtim.tv_nsec));
}

base::Result<std::string> read_head(const std::string& path) {
    base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd) return base::error("unreadable-git-head");
    std::string text;
    char buf[4096];
    for (;;) {
        ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return base::error("unreadable-git-head");
        if (n == 0) break;
        text.append(buf, static_cast<size_t>(n));
    }
    if (!base::valid_utf8(text)) return base::error("unreadable-git-head");
    return text;
}

}  // namespace

// The first folder of the repository that a release writes to and this user cannot: the git
// directory (the staging worktree, the tags), the inbox's and the run records' folders, and a
// linked checkout's own git directory (the promotion moves its HEAD and index). Another
// account's repository or a read-only mount would let the plan read everything and then make
// every check, ship and change of the inbox fail. A folder not made yet is made in the one
// checked before it.
std::optional<std::string> unwritable_git_folder(const GitContext& context) {
    std::vector<std::string> folders{context.common_dir, context.common_dir + "/kivo",
                                     context.common_dir + "/" + std::string(kRunsRelative)};
    if (context.git_dir != context.common_dir) folders.push_back(context.git_dir);
    for (const auto& folder : folders) {
        if (::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0) continue;
        if (errno != ENOENT) return folder;
    }
    return std::nullopt;
}

base::Status hash_optional_file(const std::string& path, uint64_t limit, SipHasher13& h) {
    path_record(h, path);
    struct stat st;
    TRY(bool exists, look(path, st, h));
    if (!exists) return {};
    if (!S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) > limit) return unsafe(path);
    base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd) return errno == ELOOP ? unsafe(path) : base::os_error();
    if (::fstat(fd.get(), &st) != 0) return base::os_error();
    if (!S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) > limit) return unsafe(path);
    // The content is read and hashed in pieces that stay in the cache; a file that changes
    // while read gives a fingerprint that the next call will not repeat.
    uint64_t size = static_cast<uint64_t>(st.st_size);
    h.write_u64(size);
    static thread_local std::string buffer(64 * 1024, '\0');
    for (uint64_t done = 0; done < size;) {
        ssize_t n = ::read(fd.get(), buffer.data(), std::min<uint64_t>(buffer.size(), size - done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return base::os_error();
        if (n == 0) break;
        h.write(buffer.data(), static_cast<size_t>(n));
        done += static_cast<uint64_t>(n);
    }
    return {};
}

base::Status hash_entry_stamp(const std::string& path, SipHasher13& h) {
    path_record(h, path);
    struct stat st;
    TRY(bool exists, look(path, st, h));
    if (!exists) return {};
    if (S_ISLNK(st.st_mode)) return unsafe(path);
    h.write_u8(S_ISDIR(st.st_mode) ? 0x01 : 0x00);
    stamp(h, st);
    return {};
}

base::Result<std::string> project_snapshot(const GitContext& c) {
    SipHasher13 h;
    root_record(h, c.root);
    TRY(std::string head, read_head(c.git_dir + "/HEAD"));
    text_record(h, head);
    std::string_view trimmed = trim(head);
    if (trimmed.size() >= 5 && starts_with(trimmed, "ref: ")) {
        std::string ref(trimmed.substr(5));
        std::string shared = c.common_dir + "/" + ref;
        struct stat st;
        bool found = ref.find('\0') == std::string::npos && ::stat(shared.c_str(), &st) == 0;
        TRY_VOID(hash_optional_file(found ? shared : c.git_dir + "/" + ref, kRefLimit, h));
    }
    TRY_VOID(hash_optional_file(c.root + "/" + std::string(kContractName), kContractLimit, h));
    TRY_VOID(hash_optional_file(c.root + "/package.json", kProjectFileLimit, h));
    TRY_VOID(hash_optional_file(c.common_dir + "/" + std::string(kInboxRelative), kInboxLimit, h));
    std::string index = c.git_dir + "/index";
    path_record(h, index);
    struct stat st;
    TRY(bool exists, look(index, st, h));
    if (exists) {
        if (!S_ISREG(st.st_mode)) return unsafe(index);
        stamp(h, st);
    }
    // The plan is blocked while a folder a release writes to cannot be written: made writable
    // again, the project's snapshot moves and the plan is read anew.
    text_record(h, lossy_utf8(unwritable_git_folder(c).value_or("")));
    return hex16(h.finish());
}

base::Result<std::string> unsupported_project_snapshot(const std::string& folder) {
    struct stat st;
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return base::error("invalid-project-root");
    SipHasher13 h;
    root_record(h, folder);
    std::string base = folder == "/" ? "" : folder;
    TRY_VOID(hash_entry_stamp(folder, h));
    TRY_VOID(hash_entry_stamp(base + "/.git", h));
    TRY_VOID(hash_optional_file(base + "/" + std::string(kContractName), kContractLimit, h));
    TRY_VOID(hash_optional_file(base + "/package.json", kProjectFileLimit, h));
    return "unsupported-" + hex16(h.finish());
}

}  // namespace release
