#include "workspace/context.h"

#include "base/fnv.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cerrno>
#include <cstdio>
#include <optional>
#include <vector>

#include "base/app_data.h"
#include "base/os_error.h"
#include "base/process.h"
#include "base/utf8.h"
#include "secure_fs/secure_fs.h"
#include "workspace/fs_util.h"
#include "workspace/listing.h"

namespace workspace {
namespace {

constexpr uint64_t kExcludeReadLimit = 12'582'912;
constexpr int kNamePartLength = 40;

// git's standard output, or none when git ran and failed (the folder is in no work tree).
// The environment is inherited unchanged.
base::Result<std::optional<std::string>> git_output(const std::string& cwd,
                                                    std::vector<std::string> args) {
    args.insert(args.begin(), "git");
    TRY(process::Output out, process::run({.argv = std::move(args), .cwd = cwd}));
    if (!out.success()) return std::optional<std::string>();
    return std::optional<std::string>(std::move(out.out));
}

// The exclude line for a project at `prefix` ("" at the top of the work tree, else "a/b/")
// inside its repository. Pattern characters of folder names match only themselves.
std::string exclude_line(std::string_view prefix) {
    std::string line = "/";
    for (char c : prefix) {
        if (c == '\\' || c == '*' || c == '?' || c == '[') line += '\\';
        line += c;
    }
    return line + kContextFolderName + "/";
}

bool has_line(std::string_view content, std::string_view line) {
    size_t start = 0;
    while (start <= content.size()) {
        size_t end = content.find('\n', start);
        if (end == std::string_view::npos) end = content.size();
        std::string_view current = content.substr(start, end - start);
        if (current.ends_with('\r')) current.remove_suffix(1);
        if (current == line) return true;
        start = end + 1;
    }
    return false;
}

// The exclude file as found: its content (empty when there is none) and its mode when it exists.
struct ExcludeFile {
    std::string content;
    std::optional<mode_t> mode;
};

// A link in the way makes the exclude file unsafe; other failures keep their OS text.
base::Error exclude_error(const secure_fs::IoError& error) {
    if (error.code == ELOOP) return base::error("unsafe-git-exclude");
    return base::error(error.text);
}

// Reads the exclude file that git names without following a link in any component of its path.
// git starts from the canonical project root and resolves a linked worktree's or a submodule's
// git folder to its real path itself, so a link met on the way was put inside the repository
// (a ".git" or ".git/info" pointing elsewhere): following it would write outside.
base::Result<ExcludeFile> read_exclude(const std::string& exclude) {
    auto folder = secure_fs::open_parent_no_symlinks(exclude);
    if (!folder) return exclude_error(folder.error());
    struct stat st;
    if (::fstatat(folder->fd.get(), folder->leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return ExcludeFile{};
        return base::os_error();
    }
    if (!S_ISREG(st.st_mode)) return base::error("unsafe-git-exclude");
    auto opened = secure_fs::open_beneath(folder->fd.get(), folder->leaf,
                                          O_RDONLY | O_NONBLOCK | O_NOCTTY);
    if (!opened) return exclude_error(opened.error());
    if (::fstat(opened->get(), &st) != 0) return base::os_error();
    if (!S_ISREG(st.st_mode)) return base::error("unsafe-git-exclude");
    if (static_cast<uint64_t>(st.st_size) > kExcludeReadLimit) {
        return base::error("too-large:" + std::to_string(st.st_size));
    }
    ExcludeFile file{.content = {}, .mode = st.st_mode & 07777};
    char buffer[16 * 1024];
    while (true) {
        ssize_t n = ::read(opened->get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return base::os_error();
        if (n == 0) break;
        file.content.append(buffer, static_cast<size_t>(n));
        if (file.content.size() > kExcludeReadLimit) {
            return base::error("too-large:" + std::to_string(file.content.size()));
        }
    }
    return file;
}

// Letters and digits in the Unicode sense: alphabetic, or a decimal, letter or other number.
bool is_letter_or_digit(UChar32 c) {
    if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
    int8_t type = u_charType(c);
    return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

base::Status create_private_level(const std::string& dir) {
    auto made = secure_fs::create_dir_no_symlinks(dir);
    if (made || made.error().code == EEXIST) return {};
    // A link or a file on the way: the notes would land somewhere else.
    if (made.error().code == ELOOP || made.error().code == ENOTDIR) {
        return base::error("unsafe-private-dir");
    }
    return base::error(made.error().text);
}

}  // namespace

base::Status ensure_context_git_exclude(const std::string& canonical_root) {
    TRY(std::optional<std::string> git_path,
        git_output(canonical_root, {"rev-parse", "--git-path", "info/exclude"}));
    if (!git_path) return {};
    std::string_view exclude_text = base::trim(*git_path);
    if (!base::valid_utf8(*git_path) || exclude_text.empty()) {
        return base::error("invalid-git-path");
    }
    std::string exclude = exclude_text.starts_with('/') ? std::string(exclude_text)
                                                        : join_path(canonical_root, exclude_text);

    TRY(std::optional<std::string> prefix_out,
        git_output(canonical_root, {"rev-parse", "--show-prefix"}));
    if (!prefix_out) return base::error("invalid-git-path");
    std::string_view prefix = *prefix_out;
    if (prefix.ends_with('\n')) prefix.remove_suffix(1);
    // A name with a line break cannot be written as one exclude line.
    if (prefix.find_first_of("\r\n") != std::string_view::npos) {
        return base::error("invalid-git-path");
    }
    std::string line = exclude_line(prefix);

    TRY(ExcludeFile file, read_exclude(exclude));
    if (has_line(file.content, line)) return {};
    std::string content = std::move(file.content);
    if (!content.empty() && !content.ends_with('\n')) content += '\n';
    content += line + "\n";
    // Replaced through the same path, again without following a link; an existing file keeps
    // its mode, a new one gets 0666 less the mask.
    return secure_fs::atomic_replace(exclude, content, file.mode, 0666);
}

base::Result<std::string> prepare_context_storage_blocking(const std::string& root) {
    TRY(std::string canonical, secure_fs::canonical_existing(root, std::nullopt));
    struct stat st;
    if (::stat(canonical.c_str(), &st) != 0) return base::os_error();
    if (!S_ISDIR(st.st_mode)) return base::error("not-a-dir");

    std::string context = join_path(canonical, kContextFolderName);
    TRY(std::optional<struct stat> found, lookup_no_follow(context));
    if (found && !S_ISDIR(found->st_mode)) return base::error("unsafe-context-storage");
    // The folder is made only once git ignores it, so shared material never lands in a
    // repository that would pick it up.
    TRY_VOID(ensure_context_git_exclude(canonical));
    if (!found) {
        auto made = secure_fs::create_dir_no_symlinks(context);
        if (!made) {
            // A concurrent call may have made it meanwhile; anything else in its place is not ours.
            auto now = lookup_no_follow(context);
            bool folder_now =
                made.error().code == EEXIST && now && *now && S_ISDIR((*now)->st_mode);
            if (!folder_now) return base::error(made.error().text);
        }
    }
    return join_path(root, kContextFolderName);
}

std::string project_key(const std::string& root) {
    std::string name_part;
    auto parts = secure_fs::split_path(root);
    if (parts && base::valid_utf8(parts->leaf)) {
        const std::string& leaf = parts->leaf;
        auto length = static_cast<int32_t>(leaf.size());
        int32_t pos = 0;
        for (int kept = 0; pos < length && kept < kNamePartLength;) {
            int32_t start = pos;
            UChar32 c;
            U8_NEXT(leaf.data(), pos, length, c);
            if (c == '-' || c == '_' || is_letter_or_digit(c)) {
                name_part.append(leaf, static_cast<size_t>(start),
                                 static_cast<size_t>(pos - start));
                ++kept;
            }
        }
    }
    if (name_part.empty()) name_part = "project";
    uint64_t hash = base::fnv1a_64(root);
    char digits[17];
    std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(hash));
    return name_part + "-" + digits;
}

base::Result<std::string> private_notes_dir_in(const std::string& app_data,
                                               const std::string& root) {
    std::string notes = join_path(app_data, "private-notes");
    std::string dir = join_path(notes, project_key(root));
    TRY_VOID(create_private_level(notes));
    TRY_VOID(create_private_level(dir));
    auto opened = secure_fs::open_no_symlinks(dir, O_PATH | O_DIRECTORY);
    if (!opened) {
        if (opened.error().code == ELOOP || opened.error().code == ENOTDIR) {
            return base::error("unsafe-private-dir");
        }
        return base::error(opened.error().text);
    }
    return dir;
}

base::Result<std::string> private_notes_dir_blocking(const std::string& root) {
    TRY(std::string app_data, base::app_data_dir());
    return private_notes_dir_in(app_data, root);
}

}  // namespace workspace
