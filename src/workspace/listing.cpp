#include "workspace/listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <optional>

#include "base/os_error.h"
#include "base/utf8.h"
#include "secure_fs/secure_fs.h"
#include "workspace/fs_util.h"

namespace workspace {
namespace {

// The entry's own type, without following a link; none when it cannot be told.
std::optional<bool> is_folder(int dir_fd, const dirent& entry) {
    switch (entry.d_type) {
        case DT_DIR:
            return true;
        case DT_UNKNOWN:
            break;
        default:
            return false;
    }
    struct stat st;
    if (::fstatat(dir_fd, entry.d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
    return S_ISDIR(st.st_mode);
}

}  // namespace

void sort_entries(std::vector<DirEntry>& entries) {
    // Lower-case each name once instead of in every comparison (same order), and sort
    // positions rather than the entries themselves.
    std::vector<std::string> keys;
    keys.reserve(entries.size());
    for (const DirEntry& e : entries) keys.push_back(base::lower_case(e.name));
    std::vector<uint32_t> order(entries.size());
    for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
        if (entries[a].is_dir != entries[b].is_dir) return entries[a].is_dir;
        return keys[a] < keys[b];  // std::string compares unsigned bytes, a prefix first
    });
    std::vector<DirEntry> sorted;
    sorted.reserve(entries.size());
    for (uint32_t i : order) sorted.push_back(std::move(entries[i]));
    entries = std::move(sorted);
}

base::Result<std::vector<DirEntry>> list_dir_blocking(const std::string& path) {
    base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) {
        int err = errno;
        if (secure_fs::is_lossy_stand_in(path)) return base::error(secure_fs::kNameNotUtf8);
        return base::os_error(err);
    }
    int dir_fd = fd.get();
    TRY(DirStream dir, dir_stream(std::move(fd)));
    std::string shown_path = base::lossy_utf8(path);
    std::vector<DirEntry> entries;
    entries.reserve(1024);
    size_t examined = 0;
    // A read error ends the listing like its end does: what was read so far is answered.
    while (examined < kListEntryLimit) {
        const dirent* entry = next_entry(dir.get());
        if (!entry) break;
        std::string_view name = entry->d_name;
        ++examined;
        if (name == kContextFolderName) continue;
        std::optional<bool> folder = is_folder(dir_fd, *entry);
        if (!folder) continue;
        bool well_formed = base::valid_utf8(name);
        std::string shown = well_formed ? std::string(name) : base::lossy_utf8(name);
        std::string shown_entry_path = join_path(shown_path, shown);
        entries.push_back({std::move(shown), std::move(shown_entry_path), *folder, !well_formed});
    }
    sort_entries(entries);
    return entries;
}

}  // namespace workspace
