// The walk shared by the built-in search and the quick-open list: depth first with an explicit
// stack of folders, entries in the order the system lists them, entry types read without
// following links, and build, dependency and hidden folders left out.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace workspace {

// Folders the walk never enters: any name beginning with ".", and the usual build and dependency
// folders.
bool is_skipped_folder(std::string_view name);

// A regular file the walk found: its folder, open (valid during the call only), its name there
// and its full path.
struct WalkedFile {
    int folder_fd;
    const char* name;
    const std::string& path;
};

// Calls `on_file` for every regular file below `top` (links and special files are passed over,
// unreadable folders skipped). `top` is opened with no link in any component of its path (a
// canonical path has none), and each folder below it from its parent folder by its
// one name without following a link (the deepest from the deepest folder kept open, by a path
// with no link in any component), so the walk never leaves the top folder. The files of a folder
// come as it is read; then its subfolders are walked, the last listed first. `done` is asked
// before each folder is walked and before each file; once it answers true the walk ends. A few
// threads read folders ahead of the walk (at most 128 listings, each holding its folder open);
// a folder read ahead is given only if its name still names the folder read, else it is read
// again. `done` and `on_file` are called on the calling thread only, and no thread or
// descriptor outlives the call. Answers how many folders could not be read (the system refused
// them: no permission, a failing disk); one gone or turned into something else meanwhile is
// not counted.
size_t walk_files(const std::string& top, const std::function<bool()>& done,
                  const std::function<void(const WalkedFile& file)>& on_file);

// Whether a failure to open or read an entry with this error number means it could not be read,
// rather than that it is gone or is no longer what it was (a link, a file for a folder).
bool is_unreadable_error(int err);

// The project's hidden context folder when it is a real folder (not a link), else none.
std::optional<std::string> context_folder(const std::string& root);

// `folder` joined with `name`.
std::string join_path(const std::string& folder, std::string_view name);

}  // namespace workspace
