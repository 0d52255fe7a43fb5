#include "workspace/desktop/desktop_services.h"

#include <sys/stat.h>

#include "base/os_error.h"
#include "base/utf8.h"
#include "platform/desktop.h"
#include "secure_fs/secure_fs.h"

namespace workspace {
namespace {

// Opening and revealing take absolute paths only: a relative one would be read against
// whatever folder this process happens to be in.
bool usable_absolute(const std::string& path) {
    return !path.empty() && path.front() == '/' && path.find('\0') == std::string::npos;
}

// Outside the window shell (tests, tools) there is no desktop clipboard to reach.
constexpr const char* kNoClipboard = "clipboard-unavailable";

}  // namespace

base::Status trash_entry_blocking(const std::string& path, const std::string& root) {
    // The folder is checked by the descriptor the move then works from: a folder of the project
    // swapped for a link meanwhile cannot send the move outside.
    TRY(secure_fs::ParentDir parent, secure_fs::open_parent_in_root(path, root));
    TRY(std::string folder, secure_fs::path_of(parent.fd.get()));
    base::Status trashed = platform::move_to_trash_at(
        parent.fd.get(), parent.leaf, folder + (folder == "/" ? "" : "/") + parent.leaf);
    if (!trashed)
        return base::error("trash-failed: " + std::string(base::trim(base::lossy_utf8(trashed.error()))));
    return {};
}

base::Status open_with_default_blocking(const std::string& path) {
    if (!usable_absolute(path)) return base::error("invalid-path");
    if (secure_fs::is_lossy_stand_in(path)) return base::error(secure_fs::kNameNotUtf8);
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return base::os_error();
    if (S_ISLNK(st.st_mode)) return base::error("symlink");
    if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) return base::error("not-regular");
    if (!platform::open_with_default_app(path)) return base::error("open-failed");
    return {};
}

base::Status reveal_in_finder_blocking(const std::string& path) {
    if (!usable_absolute(path)) return base::error("invalid-path");
    if (secure_fs::is_lossy_stand_in(path)) return base::error(secure_fs::kNameNotUtf8);
    return platform::show_in_file_manager(path);
}

base::Status clipboard_copy(const command::ShellHooks& shell, const std::string& text) {
    if (text.empty() || text.size() > kMaxClipboardWrite) return base::error("invalid-text");
    if (text.find('\0') != std::string::npos) return base::error("invalid-text");
    if (!shell.clipboard_write) return base::error(kNoClipboard);
    return shell.clipboard_write(text);
}

base::Result<std::string> clipboard_read(const command::ShellHooks& shell) {
    if (!shell.clipboard_read) return base::error(kNoClipboard);
    TRY(std::string text, shell.clipboard_read());
    if (text.size() > kMaxClipboardRead) text.resize(kMaxClipboardRead);
    if (!base::valid_utf8(text)) return base::error("not-utf8");
    return text;
}

}  // namespace workspace
