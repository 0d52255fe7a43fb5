/*
 * Opens each folder once without following links, then inspects and unlinks its entries relative
 * to that open descriptor, so a path replaced meanwhile cannot redirect a removal. The sweep looks
 * only at a folder's direct entries and adds up what was really unlinked. A failure merely skips
 * the folder or entry concerned.
 */
#include "state/temp_sweep.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <vector>

#include "base/unique_fd.h"
#include "secure_fs/secure_fs.h"

namespace state {
namespace {

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};
using DirStream = std::unique_ptr<DIR, DirCloser>;

DirStream open_folder(const std::string& path) {
    auto fd = secure_fs::open_no_symlinks(path, O_RDONLY | O_DIRECTORY);
    if (!fd) return nullptr;
    DIR* dir = ::fdopendir(fd->get());
    // The stream owns the descriptor only once fdopendir succeeds; releasing it then avoids a
    // second close, while after a failure the unique descriptor still closes it.
    if (dir) fd->release();
    return DirStream(dir);
}

size_t sweep_folder(const std::string& path, std::chrono::system_clock::time_point now) {
    DirStream dir = open_folder(path);
    if (!dir) return 0;
    size_t removed = 0;
    while (const dirent* entry = ::readdir(dir.get())) {
        auto sibling = secure_fs::parse_sibling_name(entry->d_name);
        if (!sibling || sibling->kind != secure_fs::SiblingKind::temp) continue;
        struct stat st;
        // A link is reported as itself, not as its target, and so fails the regular-file test
        // below.
        if (::fstatat(::dirfd(dir.get()), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISREG(st.st_mode)) continue;
        if (secure_fs::writer_gone(sibling->writer, st, now) &&
            ::unlinkat(::dirfd(dir.get()), entry->d_name, 0) == 0)
            ++removed;
    }
    return removed;
}

}  // namespace

size_t sweep_stale_temp_files(const std::string& app_data,
                              std::chrono::system_clock::time_point now) {
    size_t removed = 0;
    for (const char* sub : {"", "/zsh", "/launch"}) removed += sweep_folder(app_data + sub, now);
    const std::string notes = app_data + "/private-notes";
    std::vector<std::string> projects;
    // Names are gathered first, so this stream is closed before the project folders are opened.
    if (DirStream dir = open_folder(notes)) {
        while (const dirent* entry = ::readdir(dir.get())) {
            std::string_view name = entry->d_name;
            if (name != "." && name != "..") projects.push_back(notes + "/" + std::string(name));
        }
    }
    // A project's entry that is a link or a file does not open as a folder and is passed over.
    for (const std::string& project : projects) removed += sweep_folder(project, now);
    return removed;
}

}  // namespace state
