#include "workspace/search/palette_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <future>
#include <set>

#include "base/json_text.h"
#include "base/utf8.h"
#include "secure_fs/secure_fs.h"
#include "workspace/walk/tree_walk.h"

namespace workspace {
namespace {

bool has_md_extension(std::string_view name) {
    size_t dot = name.rfind('.');
    // A name that is only an extension (".md") has none, as with any hidden file.
    if (dot == std::string_view::npos || dot == 0) return false;
    std::string_view ext = name.substr(dot + 1);
    return ext.size() == 2 && (ext[0] == 'm' || ext[0] == 'M') && (ext[1] == 'd' || ext[1] == 'D');
}

}  // namespace

std::vector<std::string> context_note_files(const std::string& context_folder) {
    std::vector<std::string> notes;
    int fd = ::open(context_folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return notes;
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return notes;
    }
    while (const dirent* entry = ::readdir(dir)) {
        if (!has_md_extension(entry->d_name)) continue;
        struct stat st;
        if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(st.st_mode))
            continue;
        notes.push_back(join_path(context_folder, entry->d_name));
    }
    ::closedir(dir);
    return notes;
}

std::vector<std::string> list_palette_files(const std::string& root, size_t max) {
    std::vector<std::string> out;
    if (max == 0) return out;
    // The sibling worktrees are asked while the tree is walked: each question is a git process
    // of its own, and the walk needs their answer only once it is done.
    auto asked = std::async(std::launch::async, [&root, max] { return development_worktree_files(root, max); });
    std::vector<std::string> own;
    walk_files(
        root, [&] { return own.size() >= max; },
        [&](const WalkedFile& file) { own.push_back(file.path); });
    std::vector<WorktreeFile> siblings = asked.get();
    std::set<std::string> replaced;
    for (const auto& f : siblings) replaced.insert(f.relative);

    const std::string prefix = root.ends_with('/') ? root : root + "/";
    const size_t own_room = max - std::min(max, siblings.size());
    out.reserve(std::min(max, own.size() + siblings.size()));
    for (auto& path : own) {
        if (out.size() >= own_room) break;
        if (!replaced.empty() && path.starts_with(prefix) &&
            replaced.count(path.substr(prefix.size())))
            continue;
        // A path that is not UTF-8 would reach the page by a stand-in name that leads nowhere.
        if (base::valid_utf8(path)) out.push_back(std::move(path));
    }
    for (const auto& f : siblings)
        if (base::valid_utf8(f.canonical)) out.push_back(f.canonical);

    if (out.size() < max) {
        if (auto context = context_folder(root)) {
            std::vector<std::string> notes = context_note_files(*context);
            std::sort(notes.begin(), notes.end(),
                      [](const std::string& a, const std::string& b) { return path_less(a, b); });
            for (const auto& note : notes) {
                if (out.size() >= max) break;
                if (base::valid_utf8(note)) out.push_back(note);
            }
        }
    }
    return out;
}

std::vector<std::string> list_files_recursive(const std::string& root, uint64_t max) {
    auto canonical = secure_fs::canonical_existing(root, std::nullopt);
    if (!canonical) return {};
    std::vector<std::string> files = list_palette_files(
        *canonical, static_cast<size_t>(std::min<uint64_t>(max, kMaxPaletteFiles)));
    // A project opened through a link names its files under that link, as its tree does.
    if (*canonical != root)
        for (std::string& file : files) file = secure_fs::named_under(file, *canonical, root);
    return files;
}

std::string paths_json(const std::vector<std::string>& paths) {
    size_t size = 2;
    for (const auto& p : paths) size += p.size() + 3;
    std::string out;
    out.reserve(size + size / 64);
    out += '[';
    for (size_t i = 0; i < paths.size(); ++i) {
        if (i) out += ',';
        base::append_json_string(out, paths[i]);
    }
    out += ']';
    return out;
}

}  // namespace workspace
