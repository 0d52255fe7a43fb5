// The window's menu bar: Kivo, Edit, View > Theme, Settings (Terminal…, Language), Window.
// The theme and language items carry check marks that the menu sets itself when chosen and the
// page sets again through `sync_theme_menu` / `sync_lang_menu`.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

typedef struct _GtkWidget GtkWidget;
typedef struct _GtkAccelGroup GtkAccelGroup;

namespace shell {

class Menu {
public:
    using Emit = std::function<void(const std::string& event, const nlohmann::json& payload)>;
    struct Actions {
        std::function<void()> about;
        std::function<void()> quit;          // an exit request of the application
        std::function<void()> close_window;  // a close request of the window
        std::function<void()> minimize;
        std::function<void(const char* command)> edit;  // a web view editing command
    };

    Menu(Emit emit, Actions actions);
    Menu(const Menu&) = delete;
    Menu& operator=(const Menu&) = delete;

    GtkWidget* bar() const { return m_bar; }
    GtkAccelGroup* accel_group() const { return m_accel; }

    // Check marks from a theme name ("glass", "zenith") or a language code ("en", "cs"); any
    // other value clears both marks of its submenu.
    void sync_checks(std::string_view theme);
    void sync_lang_checks(std::string_view lang);

    // The item with a custom id ("theme-glass", "lang-cs", "settings-terminal", ...), or null.
    GtkWidget* item(std::string_view id) const;
    bool checked(std::string_view id) const;

private:
    void on_activate(const std::string& id);
    void set_check(GtkWidget* item, bool on);

    Emit m_emit;
    Actions m_actions;
    GtkWidget* m_bar = nullptr;
    GtkAccelGroup* m_accel = nullptr;
    GtkWidget* m_glass = nullptr;
    GtkWidget* m_zenith = nullptr;
    GtkWidget* m_english = nullptr;
    GtkWidget* m_czech = nullptr;
    GtkWidget* m_terminal = nullptr;
    bool m_setting = false;  // a check mark is being set from code: its activation is not a choice
};

}  // namespace shell
