/*
 * Drives the real GTK menu and checks two things together: which items carry a mark, and which
 * events reach the emit callback. Each test builds a recorder, hands its callback to a menu, then
 * clicks items, syncs marks as the page would, or presses a shortcut. The recorder must outlive
 * the menu, so it is declared first.
 */
#include "shell/menu.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <vector>

namespace {

struct Events {
    std::vector<std::pair<std::string, nlohmann::json>> sent;
    // The callback captures this, so an Events object must stay where it is while a menu holds the
    // callback.
    shell::Menu::Emit emit() {
        return [this](const std::string& e, const nlohmann::json& p) { sent.emplace_back(e, p); };
    }
    size_t count(std::string_view event, const nlohmann::json& payload) const {
        size_t n = 0;
        for (auto& [e, p] : sent) n += e == event && p == payload;
        return n;
    }
};

class MenuTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip in SetUp also keeps the test body from running, so no widget is created without a
        // display.
        if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
    }
    // What a click does: GTK toggles the check item and activates it.
    static void click(shell::Menu& m, const char* id) { gtk_menu_item_activate(GTK_MENU_ITEM(m.item(id))); }
};

}  // namespace

TEST_F(MenuTest, StartsWithGlassAndEnglish) {
    Events ev;
    shell::Menu m(ev.emit(), {});
    EXPECT_TRUE(m.checked("theme-glass"));
    EXPECT_FALSE(m.checked("theme-zenith"));
    EXPECT_TRUE(m.checked("lang-en"));
    EXPECT_FALSE(m.checked("lang-cs"));
    EXPECT_STREQ(gtk_menu_item_get_label(GTK_MENU_ITEM(m.item("settings-terminal"))), "Terminal\u2026");
    EXPECT_TRUE(ev.sent.empty());
}

TEST_F(MenuTest, ChoosingZenithTwiceSendsItTwiceAndKeepsItChecked) {
    Events ev;
    shell::Menu m(ev.emit(), {});
    click(m, "theme-zenith");
    // Activating a checked GTK check item toggles it off, so the second click shows that the menu
    // puts the mark back.
    click(m, "theme-zenith");
    EXPECT_EQ(ev.count("kivo://set-theme", "zenith"), 2u);
    EXPECT_EQ(ev.count("kivo://set-theme", "glass"), 0u);
    // The total catches strays the counts above would miss, such as an event sent while a mark is
    // being restored.
    EXPECT_EQ(ev.sent.size(), 2u);
    EXPECT_TRUE(m.checked("theme-zenith"));
    EXPECT_FALSE(m.checked("theme-glass"));
}

TEST_F(MenuTest, SyncFromThePageMovesMarksWithoutSendingEvents) {
    Events ev;
    shell::Menu m(ev.emit(), {});
    m.sync_lang_checks("cs");
    EXPECT_TRUE(m.checked("lang-cs"));
    EXPECT_FALSE(m.checked("lang-en"));
    m.sync_checks("zenith");
    EXPECT_TRUE(m.checked("theme-zenith"));
    // Unknown or differently cased values clear both marks.
    m.sync_checks("Zenith");
    EXPECT_FALSE(m.checked("theme-zenith"));
    EXPECT_FALSE(m.checked("theme-glass"));
    m.sync_lang_checks("de");
    EXPECT_FALSE(m.checked("lang-cs"));
    EXPECT_FALSE(m.checked("lang-en"));
    // In GTK, setting a check item's mark from code activates it just as a click does, so an
    // unguarded sync would show up here.
    EXPECT_TRUE(ev.sent.empty());
}

TEST_F(MenuTest, LanguageAndTerminalItems) {
    Events ev;
    shell::Menu m(ev.emit(), {});
    click(m, "lang-cs");
    EXPECT_EQ(ev.count("kivo://set-lang", "cs"), 1u);
    EXPECT_TRUE(m.checked("lang-cs"));
    EXPECT_FALSE(m.checked("lang-en"));
    click(m, "settings-terminal");
    // The nullptr becomes JSON null: this event must carry a null payload, not an empty string or
    // object.
    EXPECT_EQ(ev.count("kivo://open-terminal-settings", nullptr), 1u);
}

TEST_F(MenuTest, CtrlCommaOpensTerminalSettings) {
    Events ev;
    shell::Menu m(ev.emit(), {});
    // As in the app: the bar sits in a shown window that carries the accelerator group.
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_container_add(GTK_CONTAINER(window), m.bar());
    gtk_window_add_accel_group(GTK_WINDOW(window), m.accel_group());
    gtk_widget_show_all(window);
    // Looks the key up in the window's accelerator groups directly, so no keyboard focus or real
    // key event is needed.
    EXPECT_TRUE(gtk_accel_groups_activate(G_OBJECT(window), GDK_KEY_comma, GDK_CONTROL_MASK));
    EXPECT_EQ(ev.count("kivo://open-terminal-settings", nullptr), 1u);
    gtk_widget_destroy(window);
}
