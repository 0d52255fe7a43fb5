// Default applications through GIO: the file's content type decides the application, as the
// desktop's own file manager would choose it.
#include <gio/gio.h>

#include "platform/desktop.h"
#include "platform/gobject_ptr.h"

namespace platform {

base::Status open_with_default_app(const std::string& path) {
    GObjectPtr<GFile> file(g_file_new_for_path(path.c_str()));
    GCharPtr uri(g_file_get_uri(file.get()));
    GError* raw = nullptr;
    gboolean launched = g_app_info_launch_default_for_uri(uri.get(), nullptr, &raw);
    GErrorPtr error(raw);
    if (!launched) return base::error(error_message(error, "no application could open the entry"));
    return {};
}

}  // namespace platform
