// The freedesktop Trash through GIO: the entry is renamed into Trash/files with its .trashinfo
// beside it, in the home Trash or the Trash at the top of the entry's file system.
#include <gio/gio.h>

#include "platform/desktop.h"
#include "platform/gobject_ptr.h"

namespace platform {

base::Status move_to_trash(const std::string& path) {
    GObjectPtr<GFile> file(g_file_new_for_path(path.c_str()));
    GError* raw = nullptr;
    // g_file_trash answers an error rather than deleting when no Trash is usable.
    gboolean trashed = g_file_trash(file.get(), nullptr, &raw);
    GErrorPtr error(raw);
    if (!trashed)
        return base::error(error_message(error, "the entry could not be moved to the Trash"));
    return {};
}

}  // namespace platform
