/*
 * Builds the menu bar in the constructor and turns a chosen item into a call of a stored action or
 * an emitted event. Items with an id go through on_activate, which updates the marks and then
 * emits; the others call their action directly. The signal handlers keep pointers to this object
 * and its members, so it must outlive the use of its widgets. Setting a mark from code raises the
 * same signal as a click, and m_setting tells the two apart.
 */
#include "shell/menu.h"

#include <gtk/gtk.h>

namespace shell {
namespace {

// Returns the inner menu, not the item that opens it, so callers can append to it at once. A menu
// bar and a menu are both menu shells, so this also nests, as Theme does in View.
GtkWidget* submenu(GtkWidget* parent_shell, const char* label) {
    GtkWidget* item = gtk_menu_item_new_with_label(label);
    GtkWidget* menu = gtk_menu_new();
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), menu);
    gtk_menu_shell_append(GTK_MENU_SHELL(parent_shell), item);
    return menu;
}

void separator(GtkWidget* menu) {
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
}

// `action` is kept by address and read at each activation, so it must live as long as the item can
// be chosen. An empty function makes the item do nothing.
GtkWidget* plain(GtkWidget* menu, const char* label, std::function<void()>* action) {
    GtkWidget* item = gtk_menu_item_new_with_label(label);
    g_signal_connect(item, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer fn) {
                         auto* f = static_cast<std::function<void()>*>(fn);
                         if (*f) (*f)();
                     }),
                     action);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    return item;
}

}  // namespace

Menu::Menu(Emit emit, Actions actions) : m_emit(std::move(emit)), m_actions(std::move(actions)) {
    // The accelerators work only once this group has been added to a window.
    m_accel = gtk_accel_group_new();
    m_bar = gtk_menu_bar_new();

    // Makes an item whose id travels with it, so one handler serves all of them. The id is copied,
    // and g_free releases the copy together with the item.
    auto custom = [this](GtkWidget* menu, const char* id, const char* label, bool check,
                         bool active) {
        GtkWidget* item = check ? gtk_check_menu_item_new_with_label(label)
                                : gtk_menu_item_new_with_label(label);
        // The first state is set before the handler is connected, so building the menu emits
        // nothing.
        if (check) gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), active);
        g_object_set_data_full(G_OBJECT(item), "kivo-id", g_strdup(id), g_free);
        g_signal_connect(item, "activate", G_CALLBACK(+[](GtkMenuItem* it, gpointer self) {
                             const char* item_id =
                                 static_cast<const char*>(g_object_get_data(G_OBJECT(it), "kivo-id"));
                             static_cast<Menu*>(self)->on_activate(item_id);
                         }),
                         this);
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
        return item;
    };

    // Kivo: Hide, Hide Others and Show All have no meaning on this desktop and are left out.
    GtkWidget* app = submenu(m_bar, "Kivo");
    plain(app, "About Kivo", &m_actions.about);
    separator(app);
    plain(app, "Quit", &m_actions.quit);

    // Edit items act on the page's focused field. They carry no accelerators: Ctrl+C, Ctrl+Z and
    // the rest belong to the terminals and the editor.
    GtkWidget* edit = submenu(m_bar, "Edit");
    // The first text is the label and the second the command passed to the `edit` action; a null
    // pair becomes a separator.
    static const std::pair<const char*, const char*> kEdit[] = {
        {"Undo", "Undo"},      {"Redo", "Redo"},
        {nullptr, nullptr},                          {"Cut", "Cut"},
        {"Copy", "Copy"},                            {"Paste", "Paste"},
        {"Select All", "SelectAll"}};
    for (const auto& [label, command] : kEdit) {
        if (!label) {
            separator(edit);
            continue;
        }
        GtkWidget* item = gtk_menu_item_new_with_label(label);
        // The command is a string literal, so it is stored without a copy or a free function. The
        // cast is there because object data is a non-const pointer.
        g_object_set_data(G_OBJECT(item), "kivo-edit", const_cast<char*>(command));
        g_signal_connect(item, "activate", G_CALLBACK(+[](GtkMenuItem* it, gpointer self) {
                             auto* menu = static_cast<Menu*>(self);
                             auto* cmd = static_cast<const char*>(
                                 g_object_get_data(G_OBJECT(it), "kivo-edit"));
                             if (menu->m_actions.edit) menu->m_actions.edit(cmd);
                         }),
                         this);
        gtk_menu_shell_append(GTK_MENU_SHELL(edit), item);
    }

    GtkWidget* view = submenu(m_bar, "View");
    GtkWidget* theme = submenu(view, "Theme");
    // Glass is marked here, and English below, until a choice or a sync call changes them.
    m_glass = custom(theme, "theme-glass", "Glass", true, true);
    m_zenith = custom(theme, "theme-zenith", "Zenith", true, false);

    GtkWidget* settings = submenu(m_bar, "Settings");
    m_terminal = custom(settings, "settings-terminal", "Terminal\u2026", false, false);
    // Ctrl+comma raises the same "activate" signal as a click, so both ways reach on_activate.
    gtk_widget_add_accelerator(m_terminal, "activate", m_accel, GDK_KEY_comma, GDK_CONTROL_MASK,
                               GTK_ACCEL_VISIBLE);
    separator(settings);
    GtkWidget* language = submenu(settings, "Language");
    m_english = custom(language, "lang-en", "English", true, true);
    m_czech = custom(language, "lang-cs", "\u010ce\u0161tina", true, false);

    GtkWidget* window = submenu(m_bar, "Window");
    plain(window, "Minimize", &m_actions.minimize);
    separator(window);
    plain(window, "Close Window", &m_actions.close_window);

    gtk_widget_show_all(m_bar);
}

void Menu::set_check(GtkWidget* item, bool on) {
    if (!item) return;
    // GTK emits "activate" inside the call below when the state changes, so the flag has to be up
    // just for that call. Without it, a sync from code would be emitted as a user's choice.
    m_setting = true;
    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), on);
    m_setting = false;
}

void Menu::sync_checks(std::string_view theme) {
    // "zenith" clears the first mark and sets the second. Both items are always written, so no old
    // mark remains.
    set_check(m_glass, theme == "glass");
    set_check(m_zenith, theme == "zenith");
}

void Menu::sync_lang_checks(std::string_view lang) {
    set_check(m_english, lang == "en");
    set_check(m_czech, lang == "cs");
}

void Menu::on_activate(const std::string& id) {
    // GTK toggles a check item on every activation and activates it again when its state is set
    // from code; only a user's choice passes here, and both marks are then set from the choice.
    if (m_setting) return;
    // rfind with position 0 matches only at the start, making this a prefix test; "theme-zenith"
    // then leaves "zenith" after its six characters.
    if (id.rfind("theme-", 0) == 0) {
        std::string name = id.substr(6);
        // Choosing the theme that is already marked makes GTK clear its mark, and this sets it
        // again. The marks change even when there is no emitter.
        sync_checks(name);
        if (m_emit) m_emit("kivo://set-theme", name);
    } else if (id.rfind("lang-", 0) == 0) {
        std::string code = id.substr(5);
        sync_lang_checks(code);
        if (m_emit) m_emit("kivo://set-lang", code);
    } else if (id == "settings-terminal") {
        // The null pointer becomes a JSON null: this event carries no data.
        if (m_emit) m_emit("kivo://open-terminal-settings", nullptr);
    }
}

// Finds just the items made with an id; About, Quit, the Edit commands and the window items give
// null.
GtkWidget* Menu::item(std::string_view id) const {
    if (id == "theme-glass") return m_glass;
    if (id == "theme-zenith") return m_zenith;
    if (id == "lang-en") return m_english;
    if (id == "lang-cs") return m_czech;
    if (id == "settings-terminal") return m_terminal;
    return nullptr;
}

bool Menu::checked(std::string_view id) const {
    GtkWidget* w = item(id);
    // An unknown id, or an item without a mark such as "settings-terminal", counts as not checked.
    return w && GTK_IS_CHECK_MENU_ITEM(w) && gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(w));
}

}  // namespace shell
