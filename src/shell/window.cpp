/*
 * Builds the main window around a web view and limits what the page can do with it. Signal
 * handlers attached in the constructor hold navigation to the app's own addresses, trim the
 * context menu, refuse popups and permissions, and report close requests and replaced pages
 * through the hooks. Some of these handlers, and the callback from window_handler, keep the raw
 * MainWindow pointer, so the object must stay at one address and outlive them.
 */
#include "shell/window.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "app/app.h"

namespace shell {
namespace {

bool own_origin(const char* uri) {
    return uri && (g_str_has_prefix(uri, "kivo://localhost/") || g_strcmp0(uri, "kivo://localhost") == 0 ||
                   g_str_has_prefix(uri, "blob:kivo://localhost/") || g_strcmp0(uri, "about:blank") == 0);
}

// Only our own pages load in the view; web links are opened in the browser by the page itself.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
    // FALSE leaves responses to WebKit's default handling. They must return before the cast below,
    // which fits only navigation and new-window decisions.
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = webkit_uri_request_get_uri(request);
    // A new-window request is ignored even for one of our own addresses, because the type has to
    // match too.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && own_origin(uri)) {
        webkit_policy_decision_use(decision);
    } else {
        webkit_policy_decision_ignore(decision);
    }
    return TRUE;
}

// The default context menu offers navigation (Back, Reload, Inspect) that makes no sense in an
// application window; editable fields keep their editing items.
gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult* hit,
                         gpointer) {
    // TRUE suppresses the menu altogether, so a click on plain page content shows none.
    if (!webkit_hit_test_result_context_is_editable(hit) &&
        !webkit_hit_test_result_context_is_selection(hit))
        return TRUE;
    // Removing an item changes the list the menu owns, so the loop walks a copy.
    GList* items = g_list_copy(webkit_context_menu_get_items(menu));
    for (GList* l = items; l; l = l->next) {
        auto* item = WEBKIT_CONTEXT_MENU_ITEM(l->data);
        switch (webkit_context_menu_item_get_stock_action(item)) {
            case WEBKIT_CONTEXT_MENU_ACTION_CUT:
            case WEBKIT_CONTEXT_MENU_ACTION_COPY:
            case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
            case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT:
            case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
            case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
            case WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS:
            case WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND:
            case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING:
            case WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING:
                break;
            default:
                // Separators and custom items end up here too, since their actions are not among
                // those kept.
                webkit_context_menu_remove(menu, item);
        }
    }
    g_list_free(items);
    return FALSE;
}

}  // namespace

MainWindow::MainWindow(const WindowConfig& config, WebKitWebView* view, WindowHooks hooks)
    : m_window(gtk_window_new(GTK_WINDOW_TOPLEVEL)),
      m_box(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0)),
      m_view(view),
      m_hooks(std::move(hooks)) {
    GtkWindow* win = GTK_WINDOW(m_window);
    gtk_window_set_title(win, config.title);
    gtk_widget_set_name(m_window, config.label);
    gtk_window_set_default_size(win, config.width, config.height);
    GdkGeometry geometry{};
    geometry.min_width = config.min_width;
    geometry.min_height = config.min_height;
    // Only the minimum size is flagged as set, so GTK ignores the zeroed fields of the geometry.
    gtk_window_set_geometry_hints(win, nullptr, &geometry, GDK_HINT_MIN_SIZE);

    gtk_container_add(GTK_CONTAINER(m_window), m_box);
    // The view is packed from the end and takes all spare space. set_menu_bar packs from the start
    // without expanding, so the bar lands on top even though it is added later.
    gtk_box_pack_end(GTK_BOX(m_box), GTK_WIDGET(m_view), TRUE, TRUE, 0);

    // TRUE stops GTK from destroying the window. Until quitting is allowed, a close attempt only
    // calls the hook; afterwards FALSE lets the default handler destroy the window.
    g_signal_connect(m_window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                         auto* w = static_cast<MainWindow*>(self);
                         if (app::quit_allowed()) return FALSE;
                         if (w->m_hooks.close_requested) w->m_hooks.close_requested();
                         return TRUE;
                     }),
                     this);
    g_signal_connect(m_view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
    g_signal_connect(m_view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
    // Returning no widget means that no new view is made, so a page's window.open yields no
    // window.
    g_signal_connect(m_view, "create", G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* {
                         return nullptr;
                     }),
                     nullptr);
    g_signal_connect(m_view, "permission-request",
                     G_CALLBACK(+[](WebKitWebView*, WebKitPermissionRequest* r, gpointer) -> gboolean {
                         // Denied at once without asking the user; TRUE tells WebKit that the
                         // request has been handled.
                         webkit_permission_request_deny(r);
                         return TRUE;
                     }),
                     nullptr);
    g_signal_connect(m_view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer self) {
                         auto* w = static_cast<MainWindow*>(self);
                         // Commit is the moment the new document takes the place of the old one.
                         // An ordinary first load commits as well, so the hook is not limited to
                         // reloads.
                         if (e == WEBKIT_LOAD_COMMITTED && w->m_hooks.new_document) w->m_hooks.new_document();
                     }),
                     this);
    g_signal_connect(m_view, "web-process-terminated",
                     G_CALLBACK(+[](WebKitWebView* v, WebKitWebProcessTerminationReason, gpointer self) {
                         auto* w = static_cast<MainWindow*>(self);
                         std::fprintf(stderr, "[kivo] the page's process ended; reloading\n");
                         // The hook runs before the reload starts and again when the reload
                         // commits, so one crash can call it twice.
                         if (w->m_hooks.new_document) w->m_hooks.new_document();
                         webkit_web_view_reload(v);
                     }),
                     this);
}

void MainWindow::show() { gtk_widget_show_all(m_window); }

GtkWindow* MainWindow::window() const { return GTK_WINDOW(m_window); }

void MainWindow::set_menu_bar(GtkWidget* bar) {
    gtk_box_pack_start(GTK_BOX(m_box), bar, FALSE, FALSE, 0);
    // Shown on its own because show_all may already have run, and it does not reach widgets added
    // later.
    gtk_widget_show(bar);
}

// Both checks come before any change, so a failure leaves the window opaque as it was.
base::Status MainWindow::apply_translucency() {
    GdkScreen* screen = gtk_widget_get_screen(m_window);
    if (!screen || !gdk_screen_is_composited(screen))
        return base::error("no compositing window manager is running");
    GdkVisual* visual = gdk_screen_get_rgba_visual(screen);
    if (!visual) return base::error("the screen has no RGBA visual");
    // Called before the window is first shown: the visual only takes effect at realization.
    gtk_widget_set_visual(m_window, visual);
    // Keeps GTK from painting the theme's background, which would cover the transparency behind
    // the web view.
    gtk_widget_set_app_paintable(m_window, TRUE);
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(m_view, &clear);
    return {};
}

// Goes through the same delete-event as the close button, so before app::quit_allowed answers true
// it ends in the close_requested hook and the window stays.
void MainWindow::close() { gtk_window_close(GTK_WINDOW(m_window)); }
void MainWindow::minimize() { gtk_window_iconify(GTK_WINDOW(m_window)); }

// Each call replies exactly once, at once: the JSON text "null" for a known name, an error for
// another. "null" means that the window manager was asked, not that the window has already
// changed.
ShellCall MainWindow::window_handler() {
    return [this](const std::string& name, const nlohmann::json&,
                  std::function<void(base::Result<std::string>)> reply) {
        GtkWindow* win = GTK_WINDOW(m_window);
        if (name == "startDragging") {
            GdkDisplay* display = gtk_widget_get_display(m_window);
            GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
            int x = 0, y = 0;
            // The position is in root window coordinates, which the move drag expects. It is read
            // from the device because the request comes as a bridge call, without a GDK event to
            // take it from.
            gdk_device_get_position(pointer, nullptr, &x, &y);
            // Button 1 is the primary button, whose release ends the drag.
            gtk_window_begin_move_drag(win, 1, x, y, GDK_CURRENT_TIME);
            reply(std::string("null"));
        } else if (name == "toggleMaximize") {
            if (gtk_window_is_maximized(win))
                gtk_window_unmaximize(win);
            else
                gtk_window_maximize(win);
            reply(std::string("null"));
        } else {
            reply(base::error("unknown window call \"" + name + "\""));
        }
    };
}

}  // namespace shell
