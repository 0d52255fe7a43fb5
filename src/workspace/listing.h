// Directory listing for the file tree and the notes: one folder's entries, the hidden context
// folder left out, folders first, then names in Unicode case-insensitive order.
#pragma once

#include <string>
#include <vector>

#include "base/result.h"

namespace workspace {

inline constexpr const char* kContextFolderName = ".kivo-context";
inline constexpr size_t kListEntryLimit = 20'000;

// One entry of a listed folder. `name` and `path` are the on-disk bytes made well-formed
// UTF-8 (ill-formed parts replaced by U+FFFD); a symbolic link is never a folder here.
// `name_not_utf8` tells that the name had to be changed so: the shown name stands for a file
// that no command can reach by it. It goes to the page only when set, as "name_not_utf8": true.
struct DirEntry {
    std::string name;
    std::string path;
    bool is_dir = false;
    bool name_not_utf8 = false;
};

// Lists `path` as given (a link naming the folder itself is followed). Only opening the
// folder can fail (the OS text, or "name-not-utf8" for a folder known only by a shown name); an
// entry that cannot be read or typed is left out. At most the first 20,000 raw entries are
// looked at.
base::Result<std::vector<DirEntry>> list_dir_blocking(const std::string& path);

// The listing order: folders first, then lower-cased names byte by byte; stable for ties.
void sort_entries(std::vector<DirEntry>& entries);

}  // namespace workspace
