// The reference of the start-up benchmark: a GTK window holding one web view, as the app's window
// is sized and painted (the same hardware-acceleration choice), that loads a static page from a
// file. The page says when it has painted its first frame after loading; this prints
// "painted (painted N ms)" on standard error then, N on the page's clock from its navigation,
// and runs until it is ended.
//
// Usage: startup_bare_view FILE.html
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>

#include "platform/gpu.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: startup_bare_view FILE.html\n");
        return 2;
    }
    gtk_init(&argc, &argv);
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler(content, "painted");
    g_signal_connect(content, "script-message-received::painted",
                     G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* at, gpointer) {
                         std::fprintf(stderr, "painted (painted %.0f ms)\n",
                                      jsc_value_to_double(webkit_javascript_result_get_js_value(at)));
                         std::fflush(stderr);
                     }),
                     nullptr);
    // Two frames after the load: the first frame with the page's content has been drawn.
    WebKitUserScript* script = webkit_user_script_new(
        "addEventListener('load', () => requestAnimationFrame(() => requestAnimationFrame(() =>"
        " window.webkit.messageHandlers.painted.postMessage(performance.now()))));",
        WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);

    WebKitSettings* settings = webkit_settings_new();
    if (!platform::has_gpu_render_node())
        webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content,
                                              "settings", settings, nullptr));
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1360, 860);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_widget_show_all(window);
    gchar* uri = g_filename_to_uri(argv[1], nullptr, nullptr);
    if (!uri) {
        std::fprintf(stderr, "startup_bare_view: not an absolute path: %s\n", argv[1]);
        return 2;
    }
    webkit_web_view_load_uri(view, uri);
    g_free(uri);
    gtk_main();
    return 0;
}
