#include "workspace/copy.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "base/os_error.h"
#include "base/utf8.h"
#include "secure_fs/secure_fs.h"
#include "workspace/fs_util.h"

namespace workspace {
namespace {

using secure_fs::IoError;
using secure_fs::IoStatus;

constexpr size_t kCopyBuffer = 8192;

// A file created exclusively through its parent folder's descriptor (no link anywhere in the
// path), removed again unless finished.
class NewFile {
public:
    static secure_fs::IoResult<NewFile> create(const std::string& path, mode_t mode) {
        TRY(secure_fs::ParentDir parent, secure_fs::open_parent_no_symlinks(path));
        int fd = ::openat(parent.fd.get(), parent.leaf.c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd < 0) return IoError::os();
        return NewFile(std::move(parent), base::UniqueFd(fd));
    }
    NewFile(NewFile&& o) noexcept
        : m_parent(std::move(o.m_parent)),
          m_file(std::move(o.m_file)),
          m_keep(std::exchange(o.m_keep, true)) {}
    NewFile& operator=(NewFile&&) = delete;
    ~NewFile() {
        if (!m_keep) ::unlinkat(m_parent.fd.get(), m_parent.leaf.c_str(), 0);
    }

    IoStatus write_all(std::string_view data) {
        while (!data.empty()) {
            ssize_t n = ::write(m_file.get(), data.data(), data.size());
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return IoError::os();
            data.remove_prefix(static_cast<size_t>(n));
        }
        return {};
    }

    // Flushes the contents to disk, then sets the final mode; from here on the file stays.
    IoStatus finish(std::optional<mode_t> permissions) {
        while (::fsync(m_file.get()) != 0) {
            if (errno != EINTR) return IoError::os();
        }
        if (permissions && ::fchmod(m_file.get(), *permissions) != 0) return IoError::os();
        m_keep = true;
        return {};
    }

    // Makes the new name itself durable.
    IoStatus sync_folder() {
        if (::fsync(m_parent.fd.get()) != 0) return IoError::os();
        return {};
    }

private:
    NewFile(secure_fs::ParentDir parent, base::UniqueFd file)
        : m_parent(std::move(parent)), m_file(std::move(file)) {}

    secure_fs::ParentDir m_parent;
    base::UniqueFd m_file;
    bool m_keep = false;
};

base::Status no_replace(IoStatus status) {
    if (!status) return base::error(no_replace_error(status.error()));
    return {};
}

base::Status copy_regular_file(const std::string& source, const std::string& target,
                               bool& created) {
    TRY(secure_fs::PathParts parts, secure_fs::split_path(source));
    TRY(std::string parent, secure_fs::canonical_existing(parts.parent, std::nullopt));
    TRY(base::UniqueFd in, secure_fs::open_regular_nonblocking(join_path(parent, parts.leaf)));
    struct stat st;
    if (::fstat(in.get(), &st) != 0) return base::os_error();

    auto out = NewFile::create(target, 0600);
    if (!out) return base::error(no_replace_error(out.error()));
    created = true;
    char buffer[kCopyBuffer];
    while (true) {
        ssize_t n = ::read(in.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return base::os_error();
        if (n == 0) break;
        TRY_VOID(out->write_all(std::string_view(buffer, static_cast<size_t>(n))));
    }
    TRY_VOID(out->finish(st.st_mode & 07777));
    return {};
}

base::Result<std::string> read_link(const std::string& path) {
    std::string buffer(256, '\0');
    while (true) {
        ssize_t n = ::readlink(path.c_str(), buffer.data(), buffer.size());
        if (n < 0) return base::os_error();
        if (static_cast<size_t>(n) < buffer.size()) {
            buffer.resize(static_cast<size_t>(n));
            return buffer;
        }
        buffer.resize(buffer.size() * 2);
    }
}

base::Status copy_entry(const std::string& source, const std::string& target, int depth,
                        uint64_t& budget, bool& created);

base::Status copy_folder(const std::string& source, const std::string& target, int depth,
                         uint64_t& budget, bool& created) {
    TRY_VOID(no_replace(secure_fs::create_dir_no_symlinks(target)));
    created = true;
    // The source was looked at as a folder; a link swapped in since is not followed.
    base::UniqueFd fd(::open(source.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return base::os_error();
    TRY(DirStream dir, dir_stream(std::move(fd)));
    while (const dirent* entry = next_entry(dir.get())) {
        std::string_view name = entry->d_name;
        bool child_created = false;  // the whole copy is removed on failure, not the child
        TRY_VOID(copy_entry(join_path(source, name), join_path(target, name), depth + 1, budget,
                            child_created));
    }
    // The bits come last, so a read-only source folder can still be filled.
    struct stat st;
    if (::stat(source.c_str(), &st) != 0) return base::os_error();
    TRY_VOID(secure_fs::set_dir_permissions_no_symlinks(target, st.st_mode & 07777));
    return {};
}

base::Status copy_entry(const std::string& source, const std::string& target, int depth,
                        uint64_t& budget, bool& created) {
    if (depth > kCopyDepthLimit || budget == 0) return base::error("copy-limit");
    --budget;
    TRY(std::optional<struct stat> found, lookup_no_follow(source));
    if (!found) return base::os_error(ENOENT);
    if (S_ISDIR(found->st_mode)) return copy_folder(source, target, depth, budget, created);
    if (S_ISREG(found->st_mode)) return copy_regular_file(source, target, created);
    if (S_ISLNK(found->st_mode)) {
        // The link itself, with its text as it stands: a link cycle is never followed.
        TRY(std::string link_text, read_link(source));
        TRY_VOID(no_replace(secure_fs::create_symlink_no_symlinks(link_text, target)));
        created = true;
        return {};
    }
    return base::error("not-regular");
}

// Removes the folder `name` below `parent` with everything in it, links as links. Failures are
// ignored: this is clean-up after a failed copy.
void remove_tree_at(int parent, const char* name) {
    base::UniqueFd fd(::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd) {
        // A copied folder may already carry a read-only source's bits.
        ::fchmod(fd.get(), 0700);
        int dir_fd = fd.get();
        if (auto dir = dir_stream(std::move(fd))) {
            std::vector<std::string> names;
            while (const dirent* entry = next_entry(dir->get())) names.emplace_back(entry->d_name);
            for (const std::string& child : names) {
                if (::unlinkat(dir_fd, child.c_str(), 0) != 0 && errno == EISDIR) {
                    remove_tree_at(dir_fd, child.c_str());
                }
            }
        }
    }
    ::unlinkat(parent, name, AT_REMOVEDIR);
}

void remove_partial_copy(const std::string& target) {
    auto parent = secure_fs::open_parent_no_symlinks(target);
    if (!parent) return;
    if (::unlinkat(parent->fd.get(), parent->leaf.c_str(), 0) != 0 && errno == EISDIR) {
        remove_tree_at(parent->fd.get(), parent->leaf.c_str());
    }
}

base::Result<std::string> folder_at(const std::string& path, const std::string& root) {
    TRY(std::string canonical, secure_fs::canonical_existing(path, root));
    struct stat st;
    if (::stat(canonical.c_str(), &st) != 0) return base::os_error();
    if (!S_ISDIR(st.st_mode)) return base::error("not-a-dir");
    return canonical;
}

// Copies a note to a new file on another file system, then deletes the source.
base::Status copy_then_delete(const std::string& source, const std::string& from_root,
                              const std::string& target) {
    TRY(std::string bytes, secure_fs::read_regular_limited(source, from_root, kNoteReadLimit));
    auto out = NewFile::create(target, 0666);
    if (!out) return base::error(no_replace_error(out.error()));
    TRY_VOID(out->write_all(bytes));
    TRY_VOID(out->finish(std::nullopt));
    // The copy must be durable before the only other copy goes away.
    TRY_VOID(out->sync_folder());
    TRY(secure_fs::ParentDir parent, secure_fs::open_parent_no_symlinks(source));
    if (::unlinkat(parent.fd.get(), parent.leaf.c_str(), 0) != 0) return base::os_error();
    return {};
}

}  // namespace

base::Result<std::string> free_path(const std::string& dir, const std::string& name) {
    // Any lookup failure other than "not found" counts as taken.
    auto is_free = [](const std::string& path) {
        struct stat st;
        return ::lstat(path.c_str(), &st) != 0 && errno == ENOENT;
    };
    std::string plain = join_path(dir, name);
    if (is_free(plain)) return plain;
    size_t dot = name.rfind('.');
    bool has_extension = dot != std::string::npos && dot != 0;
    std::string stem = has_extension ? name.substr(0, dot) : name;
    std::string extension = has_extension ? name.substr(dot) : "";
    // After the plain copy name the numbers start at 3: "copy 2" is never built.
    for (int number = 2; number <= kLastCopyNumber; ++number) {
        std::string suffix = number == 2 ? " copy" : " copy " + std::to_string(number);
        std::string candidate = join_path(dir, stem + suffix + extension);
        if (is_free(candidate)) return candidate;
    }
    return base::error("name-exhausted");
}

base::Status write_new_file(const std::string& path, const std::string& root,
                            std::string_view contents) {
    TRY(std::string target, secure_fs::resolve_leaf_in_root(path, root));
    auto out = NewFile::create(target, 0666);
    if (!out) return base::error(no_replace_error(out.error()));
    TRY_VOID(out->write_all(contents));
    TRY_VOID(out->finish(std::nullopt));
    TRY_VOID(out->sync_folder());
    return {};
}

base::Result<std::vector<std::string>> copy_into(const std::vector<std::string>& sources,
                                                 const std::string& dir, const std::string& root) {
    TRY(std::string target_dir, folder_at(dir, root));
    uint64_t budget = kCopyEntryLimit;
    std::vector<std::string> copied;
    for (const std::string& source : sources) {
        auto parts = secure_fs::split_path(source);
        if (!parts || !base::valid_utf8(parts->leaf)) continue;
        // The shown name of a name that is not UTF-8 leads nowhere: say so, not "no such file".
        if (secure_fs::is_lossy_stand_in(source)) return base::error(secure_fs::kNameNotUtf8);
        TRY(std::optional<struct stat> found, lookup_no_follow(source));
        if (!found) return base::os_error(ENOENT);
        if (S_ISDIR(found->st_mode)) {
            TRY(std::string canonical_source, secure_fs::canonical_existing(source, std::nullopt));
            // The target lies in the source when it is confined to it.
            if (secure_fs::ensure_under_root(target_dir, canonical_source)) {
                return base::error("into-itself");
            }
        }
        TRY(std::string target, free_path(target_dir, parts->leaf));
        bool created = false;
        base::Status status = copy_entry(source, target, 0, budget, created);
        if (!status) {
            // An entry at the target that this copy did not create is not ours to remove.
            if (created) remove_partial_copy(target);
            return std::move(status).take_error();
        }
        copied.push_back(secure_fs::named_under(target, target_dir, dir));
    }
    return copied;
}

base::Result<std::string> move_note_blocking(const std::string& from, const std::string& from_root,
                                             const std::string& to_dir,
                                             const std::string& to_root) {
    TRY(std::string source, secure_fs::canonical_existing(from, from_root));
    struct stat st;
    if (::stat(source.c_str(), &st) != 0) return base::os_error();
    if (!S_ISREG(st.st_mode)) return base::error("not-a-file");
    TRY(secure_fs::PathParts parts, secure_fs::split_path(source));
    if (!base::valid_utf8(parts.leaf)) return base::error("invalid-name");
    if (!base::lower_case(parts.leaf).ends_with(".md")) return base::error("not-a-note");
    TRY(std::string dir, folder_at(to_dir, to_root));
    TRY(std::string target, free_path(dir, parts.leaf));

    auto renamed = secure_fs::rename_no_symlinks(source, target, secure_fs::Replace::refuse);
    if (!renamed) {
        // Only another file system is a reason to copy; any other failure is the answer.
        if (renamed.error().code != EXDEV) return base::error(no_replace_error(renamed.error()));
        TRY_VOID(copy_then_delete(source, from_root, target));
    }
    return secure_fs::named_under(target, dir, to_dir);
}

}  // namespace workspace
