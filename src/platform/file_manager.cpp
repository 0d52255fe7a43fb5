// Showing an entry in the file manager: the FileManager1 interface that file managers offer on
// the session bus, else the parent folder opened like any other folder.
#include <gio/gio.h>

#include "platform/desktop.h"
#include "platform/gobject_ptr.h"

namespace platform {
namespace {

constexpr int kCallTimeoutMs = 5000;

bool show_items(const std::string& path) {
    GError* raw = nullptr;
    GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
    GErrorPtr bus_error(raw);
    if (!bus) return false;
    GObjectPtr<GFile> file(g_file_new_for_path(path.c_str()));
    GCharPtr uri(g_file_get_uri(file.get()));
    const gchar* uris[] = {uri.get(), nullptr};
    raw = nullptr;
    GVariantPtr reply(g_dbus_connection_call_sync(
        bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
        "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
        G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &raw));
    GErrorPtr call_error(raw);
    return reply != nullptr;
}

std::string parent_of(const std::string& path) {
    size_t end = path.find_last_not_of('/');
    if (end == std::string::npos) return "/";
    size_t slash = path.rfind('/', end);
    if (slash == std::string::npos || slash == 0) return "/";
    return path.substr(0, slash);
}

}  // namespace

base::Status show_in_file_manager(const std::string& path) {
    if (show_items(path)) return {};
    return open_with_default_app(parent_of(path));
}

}  // namespace platform
