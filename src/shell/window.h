// The one window `main`: a decorated GTK window with the menu bar above the web view.
#pragma once

#include <functional>

#include "shell/bridge.h"
#include "shell/context.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebView WebKitWebView;

namespace shell {

struct WindowHooks {
    std::function<void()> close_requested;  // the close button (or Close Window) was used
    std::function<void()> new_document;     // the page was replaced (reload, crash)
};

class MainWindow {
public:
    MainWindow(const WindowConfig& config, WebKitWebView* view, WindowHooks hooks);

    GtkWindow* window() const;
    WebKitWebView* view() const { return m_view; }

    void show();

    // Puts the menu bar above the page.
    void set_menu_bar(GtkWidget* bar);

    // The translucent background: an RGBA visual and a transparent web view where a compositor
    // runs. Fails with the reason otherwise. Call it before `show`.
    base::Status apply_translucency();

    // Closing from code once quitting is allowed (the close button's veto is in the hooks).
    void close();
    void minimize();

    // The bridge's `window.*` calls: start a move drag, toggle maximised.
    ShellCall window_handler();

private:
    GtkWidget* m_window;
    GtkWidget* m_box;
    WebKitWebView* m_view;
    WindowHooks m_hooks;
};

}  // namespace shell
