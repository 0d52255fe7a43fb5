// Start-up: the application's assembly on the GTK shell, in a fixed order, then the event loop.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <spawn.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/app.h"
#include "base/app_data.h"
#include "platform/gpu.h"
#include "shell/automation.h"
#include "shell/bench_commands.h"
#include "shell/bridge.h"
#include "shell/channels.h"
#include "shell/clipboard.h"
#include "shell/context.h"
#include "shell/dialogs.h"
#include "shell/drop.h"
#include "shell/main_loop.h"
#include "shell/menu.h"
#include "shell/restart.h"
#include "shell/scheme.h"
#include "shell/start_failure.h"
#include "shell/start_group.h"
#include "shell/window.h"
#include "state/temp_sweep.h"

namespace shell {
namespace {

struct Options {
    bool automation = false;
};

Options parse_options(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--automation") == 0) o.automation = true;
    return o;
}

// Everything the hooks and the window's callbacks reach, owned here in dependency order: each
// member is built after the ones above it, and would be destroyed before them. `run` never lets
// it be destroyed: the process ends with `_exit` once the event loop has ended, while pool threads
// may still hold the hooks and the bridge (see the end of `run`).
struct Shell {
    command::ShellHooks hooks;
    // The shared state objects and every unit's commands; the hooks are filled in before any runs.
    app::App backend{hooks};
    std::optional<ChannelHub> channels;
    std::optional<command::Dispatcher> dispatcher;
    std::optional<Bridge> bridge;
    std::optional<MainWindow> window;
    std::optional<Menu> menu;
    bool window_gone = false;  // the GTK window was destroyed; the object only holds dead pointers
    int exit_status = 0;
    bool restart = false;
    bool loop_running = false;

    MainWindow* open_window() { return window && !window_gone ? &*window : nullptr; }

    // An exit request of the application: refused, and the page told, until quitting is allowed.
    // A signal's request names the signal: nobody may be there to answer a question (a logout),
    // so the page quits without asking, keeping what is unsaved in the session.
    void request_exit(int status, const nlohmann::json& request = nullptr) {
        if (!app::quit_allowed()) {
            if (bridge) bridge->emit("kivo://quit-requested", request);
            return;
        }
        exit_status = status;
        force_exit();
    }
    void force_exit() {
        if (loop_running) {
            loop_running = false;
            gtk_main_quit();
        }
    }
};

}  // namespace

int run(int argc, char** argv) {
    // Before anything starts a thread or a helper process.
    pid_t relay = leave_start_group();
    Options options = parse_options(argc, argv);
    remember_arguments(argc, argv);
    // The application id names the window's class, so the desktop groups it under the entry
    // "com.brenhol.kivo.desktop" and shows that entry's icon.
    g_set_prgname("com.brenhol.kivo");
    g_set_application_name("Kivo");
    // Without a display there is no window to run in, but a start that cannot go on still says
    // why; with one, it says so in a message window too (not to a driver: nobody would close it).
    bool display = gtk_init_check(&argc, &argv);
    if (display) gtk_window_set_default_icon_name("com.brenhol.kivo");
    auto data_dir = base::app_data_dir();
    if (!data_dir.ok()) fail_to_start(data_folder_problem(data_dir.error()), display && !options.automation);
    if (!display) fail_to_start(no_display_problem(), false);
    mark_main_thread();
    follow_relay(relay);
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE,
                 // F10 would open the menu bar; terminals and editors need it.
                 "gtk-menu-bar-accel", "", nullptr);
    // The page's text carets stay shown instead of blinking. Each blink keeps the window's display
    // refresh running, half the CPU of an idle window whose terminal holds the focus; the
    // terminals and the editor draw and blink their own cursors. Set before the web view exists:
    // the page restyles itself whole on every later change of the desktop's settings. (Blinking
    // switched off instead makes the page redraw the caret without pause.)
    g_object_set(gtk_settings_get_default(), "gtk-cursor-blink", TRUE, "gtk-cursor-blink-time", 1 << 30, nullptr);

    Shell shell;  // lives until the process ends
    command::ShellHooks& hooks = shell.hooks;
    hooks.emit = [&shell](const std::string& event, const nlohmann::json& payload) {
        post_main([&shell, event, payload] {
            if (shell.bridge) shell.bridge->emit(event, payload);
        });
    };
    hooks.exit = [&shell](int status) { post_main([&shell, status] { shell.request_exit(status); }); };
    hooks.restart = [&shell] {
        post_main([&shell] {
            shell.restart = true;
            shell.request_exit(0);
        });
    };
    hooks.run_on_main = [](std::function<void()> task) { run_on_main_sync(task); };
    hooks.clipboard_write = clipboard_write;
    hooks.clipboard_read = clipboard_read;
    hooks.sync_theme_menu = [&shell](const std::string& theme) {
        if (shell.menu) shell.menu->sync_checks(theme);
    };
    hooks.sync_lang_menu = [&shell](const std::string& lang) {
        if (shell.menu) shell.menu->sync_lang_checks(lang);
    };

    static const assets::Table table = assets::embedded();
    static const AppContext context = build_context_or_exit(table);

    // Writes cut short by an earlier crash or kill left their temporary files behind.
    shell.backend.runtime().post_pool([dir = *data_dir] { state::sweep_stale_temp_files(dir); });
    std::string web_data = *data_dir + "/webview";
    WebKitWebsiteDataManager* data_manager = webkit_website_data_manager_new(
        "base-data-directory", web_data.c_str(), "base-cache-directory",
        (web_data + "/cache").c_str(), nullptr);
    WebKitWebContext* web_context = webkit_web_context_new_with_website_data_manager(data_manager);
    // Not the document viewer's model: it keeps no memory cache, so every module the start page
    // preloads was asked for, decompressed and sent a second time when it was imported.
    webkit_web_context_set_cache_model(web_context, WEBKIT_CACHE_MODEL_WEB_BROWSER);
    register_scheme(web_context, context.assets);
    Bridge::load_page_extension(web_context);

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_developer_extras(settings, g_getenv("KIVO_DEVTOOLS") != nullptr);
    webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
    // Without a GPU the compositor's layers (the glass's backdrop blurs above all) are drawn by a
    // software rasterizer at a few frames a second; painting the page directly keeps it at the
    // display's rate, without the blurs.
    if (!platform::has_gpu_render_node()) {
        webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
        // The page learns it through its bridge (whose script runs after this one) and makes
        // what floats over text solid, as no blur is drawn under it.
        const char* allow[] = {"kivo://localhost/*", nullptr};
        WebKitUserScript* paint = webkit_user_script_new(
            "Object.defineProperty(window, '__kivoPaint', { value: 'flat' });",
            WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
        webkit_user_content_manager_add_script(content, paint);
        webkit_user_script_unref(paint);
    }
    auto* view = WEBKIT_WEB_VIEW(g_object_new(
        WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "user-content-manager", content,
        "settings", settings, "is-controlled-by-automation", options.automation, nullptr));

    ChannelHub& channels = shell.channels.emplace(view);
    shell.dispatcher.emplace(shell.backend.commands(), shell.backend.runtime(),
                             [&channels](uint64_t id) { return channels.make(id); });
    if (options.automation)
        register_bench_commands(shell.backend.commands(), channels, content, [&shell](size_t bytes) {
            return shell.bridge ? shell.bridge->set_push_threshold(bytes) : size_t{0};
        });
    shell.backend.finish();
    Bridge& bridge = shell.bridge.emplace(content, *shell.dispatcher);
    bridge.attach(view);
    install_file_drop(view, [&bridge](const nlohmann::json& payload) { bridge.emit(kDropEvent, payload); });

    MainWindow& window = shell.window.emplace(
        context.window, view,
        WindowHooks{.close_requested = [&bridge] { bridge.emit("kivo://quit-requested", nullptr); },
                    // Nothing of the old page can reach its terminals any more.
                    .new_document = [&channels, &shell] {
                        channels.new_document();
                        shell.backend.ptys().end_all();
                    }});
    g_signal_connect(window.window(), "destroy", G_CALLBACK(+[](GtkWidget*, gpointer s) {
                         auto* sh = static_cast<Shell*>(s);
                         sh->window_gone = true;
                         sh->request_exit(sh->exit_status);
                     }),
                     &shell);
    bridge.set_dialog_handler(dialog_handler(window.window()));
    bridge.set_window_handler(window.window_handler());
    bridge.set_channel_handler([&channels](const std::string& name, const nlohmann::json& args,
                                           std::function<void(base::Result<std::string>)> reply) {
        reply(channels.page_call(name, args));
    });
    if (options.automation) {
        enable_automation(web_context, view, context);
        // The driver ends its session by closing the page: the process ends with it.
        g_signal_connect(view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer s) {
                             auto* sh = static_cast<Shell*>(s);
                             sh->exit_status = 0;
                             sh->force_exit();
                         }),
                         &shell);
    }

    // The page's process is launched from here, while the menu, the background and the window
    // are made: its start is the longest wait before the first frame. Nothing of the page reaches
    // this process before the event loop runs, and every handler is in place by then. A driven
    // window waits for its driver's first navigation instead: a page of its own would be
    // replaced by it at once, racing it to the stored session (a fallback's notice and the
    // damaged file moved aside in the page nobody sees, terminals restored twice).
    if (!options.automation) webkit_web_view_load_uri(view, context.start_url);

    // Set-up: the menu, then the translucent background (a failure there is one line, no more).
    Menu& menu = shell.menu.emplace(
        hooks.emit, Menu::Actions{.about = [&shell] {
                                      MainWindow* w = shell.open_window();
                                      gtk_show_about_dialog(w ? w->window() : nullptr, "program-name",
                                                            context.product, "version", context.version,
                                                            "comments", context.description, nullptr);
                                  },
                                  .quit = [&shell] { shell.request_exit(0); },
                                  .close_window = [&shell] {
                                      if (MainWindow* w = shell.open_window()) w->close();
                                  },
                                  .minimize = [&shell] {
                                      if (MainWindow* w = shell.open_window()) w->minimize();
                                  },
                                  .edit = [view](const char* command) {
                                      webkit_web_view_execute_editing_command(view, command);
                                  }});
    window.set_menu_bar(menu.bar());
    gtk_window_add_accel_group(window.window(), menu.accel_group());
    if (auto effect = window.apply_translucency(); !effect.ok()) {
        std::fprintf(stderr, "[kivo] vibrancy se nepodařilo aplikovat: %s\n", effect.error().c_str());
        std::fflush(stderr);
    }

    struct Signalled {
        Shell* shell;
        int number;
        const char* name;
    };
    static Signalled signalled[] = {{&shell, SIGTERM, "SIGTERM"}, {&shell, SIGINT, "SIGINT"}, {&shell, SIGHUP, "SIGHUP"}};
    for (Signalled& sig : signalled)
        g_unix_signal_add(sig.number, +[](gpointer d) -> gboolean {
            auto* s = static_cast<Signalled*>(d);
            s->shell->request_exit(0, {{"signal", s->name}});
            return G_SOURCE_CONTINUE;
        }, &sig);
    // The page's process passes on the same signals when they reach it first (page_extension.cpp).
    g_signal_connect(view, "user-message-received", G_CALLBACK(+[](WebKitWebView*, WebKitUserMessage* m, gpointer s) -> gboolean {
                         if (g_strcmp0(webkit_user_message_get_name(m), "kivo-signal") != 0) return FALSE;
                         GVariant* p = webkit_user_message_get_parameters(m);
                         const char* name = p && g_variant_is_of_type(p, G_VARIANT_TYPE_STRING) ? g_variant_get_string(p, nullptr) : "";
                         static_cast<Shell*>(s)->request_exit(0, {{"signal", name}});
                         return TRUE;
                     }),
                     &shell);

    window.show();
    shell.loop_running = true;
    gtk_main();

    // The loop ended through an allowed exit. Close the page first so its storage is written,
    // then start the new instance when this was a restart.
    if (MainWindow* w = shell.open_window()) gtk_widget_destroy(GTK_WIDGET(w->window()));
    g_object_unref(web_context);
    for (int i = 0; i < 50 && g_main_context_iteration(nullptr, FALSE); ++i) {
    }
    std::fflush(stdout);
    std::fflush(stderr);
    if (shell.restart) {
        if (auto started = start_new_instance(); !started.ok())
            std::fprintf(stderr, "[kivo] restart failed: %s\n", started.error().c_str());
    }
    // Pool threads may still be blocked in work that no longer matters, holding the hooks and the
    // bridge; the state on disk is complete, so end without waiting for them and without
    // destroying `shell` under them.
    std::fflush(stderr);
    _exit(shell.exit_status);
}

}  // namespace shell

int main(int argc, char** argv) { return shell::run(argc, argv); }
