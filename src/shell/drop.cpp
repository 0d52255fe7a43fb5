/*
 * Turns GTK's drag signals on a web view into JSON messages with a phase, paths and a position.
 * The handlers share one DropState, which holds the drag now over the view and whether a drop
 * still waits for its data. Motion sends "enter" and then "over"; the drop handler just requests
 * the URI list, and "drop" goes out with the paths once that data arrives.
 */
#include "shell/drop.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstring>
#include <memory>

namespace shell {

std::vector<std::string> local_paths(const std::vector<std::string>& uris) {
    std::vector<std::string> paths;
    for (const std::string& uri : uris) {
        if (g_ascii_strncasecmp(uri.c_str(), "file:", 5) != 0) continue;
        gchar* host = nullptr;
        gchar* path = g_filename_from_uri(uri.c_str(), &host, nullptr);
        bool local = path && path[0] == '/' && (!host || g_ascii_strcasecmp(host, "localhost") == 0);
        if (local) paths.emplace_back(path);
        g_free(host);
        g_free(path);
    }
    return paths;
}

namespace {

struct DropState {
    std::function<void(const nlohmann::json&)> emit;
    GdkDragContext* current = nullptr;  // the drag now over the view, when it is ours
    // True from the drop until its data arrives; data received at another time is not handled
    // here.
    bool dropping = false;
    int x = 0, y = 0;
};

GdkAtom uri_list() { return gdk_atom_intern_static_string("text/uri-list"); }

// Ours: a drag from outside the view that offers a file list.
bool ours(GtkWidget* widget, GdkDragContext* context) {
    // The source widget is null for a drag from another application, so such a drag goes on to the
    // target check.
    if (gtk_drag_get_source_widget(context) == widget) return false;
    for (GList* t = gdk_drag_context_list_targets(context); t; t = t->next)
        if (GDK_POINTER_TO_ATOM(t->data) == uri_list()) return true;
    return false;
}

void send(DropState& s, const char* phase, const std::vector<std::string>& paths = {}) {
    s.emit({{"phase", phase}, {"paths", paths}, {"x", s.x}, {"y", s.y}});
}

gboolean on_motion(GtkWidget* widget, GdkDragContext* context, int x, int y, guint time, gpointer data) {
    auto& s = *static_cast<DropState*>(data);
    if (!ours(widget, context)) return FALSE;
    bool moved = x != s.x || y != s.y;
    s.x = x;
    s.y = y;
    // The position is stored first, so "enter" already carries it and the same motion sends no
    // "over". A later motion at unchanged coordinates sends nothing.
    if (s.current != context) {
        s.current = context;
        send(s, "enter");
    } else if (moved) {
        send(s, "over");
    }
    // The drag source expects an answer to every motion, including one that sent no message.
    gdk_drag_status(context, GDK_ACTION_COPY, time);
    return TRUE;
}

void on_leave(GtkWidget*, GdkDragContext* context, guint, gpointer data) {
    auto& s = *static_cast<DropState*>(data);
    // GTK also sends a leave right before the drop; the drop itself ends the drag then.
    if (s.current != context) return;
    s.current = nullptr;
    send(s, "leave");
}

gboolean on_drop(GtkWidget* widget, GdkDragContext* context, int x, int y, guint time, gpointer data) {
    auto& s = *static_cast<DropState*>(data);
    if (!ours(widget, context)) return FALSE;
    s.x = x;
    s.y = y;
    s.dropping = true;
    // The answer comes later through "drag-data-received", so the paths are not known yet here.
    gtk_drag_get_data(widget, context, uri_list(), time);
    return TRUE;
}

void on_data(GtkWidget* widget, GdkDragContext* context, int, int, GtkSelectionData* selection, guint,
             guint time, gpointer data) {
    auto& s = *static_cast<DropState*>(data);
    if (!s.dropping || gtk_selection_data_get_target(selection) != uri_list()) return;
    s.dropping = false;
    s.current = nullptr;
    std::vector<std::string> uris;
    // A selection without URIs gives a null list, and the page then gets a "drop" with no paths.
    if (gchar** list = gtk_selection_data_get_uris(selection)) {
        for (gchar** u = list; *u; ++u) uris.emplace_back(*u);
        g_strfreev(list);
    }
    send(s, "drop", local_paths(uris));
    // The FALSE tells the source not to delete its data: the drop is a copy, not a move.
    gtk_drag_finish(context, TRUE, FALSE, time);
    // WebKit's own handler would hand the files to the page's content as well.
    g_signal_stop_emission_by_name(widget, "drag-data-received");
}

}  // namespace

void install_file_drop(WebKitWebView* view, std::function<void(const nlohmann::json&)> emit) {
    // Lives as long as the view, which lives as long as the process.
    auto* state = new DropState{.emit = std::move(emit)};
    // For "drag-motion" and "drag-drop", a handler returning TRUE ends the emission before
    // WebKit's own; FALSE lets it go on.
    g_signal_connect(view, "drag-motion", G_CALLBACK(on_motion), state);
    g_signal_connect(view, "drag-leave", G_CALLBACK(on_leave), state);
    g_signal_connect(view, "drag-drop", G_CALLBACK(on_drop), state);
    g_signal_connect(view, "drag-data-received", G_CALLBACK(on_data), state);
}

}  // namespace shell
