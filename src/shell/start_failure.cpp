/*
 * Words the reason for a start that cannot go on, then ends the process with it. The two problem
 * builders fill in English and Czech texts from the environment, the disk and the error they are
 * given. fail_to_start prints the English text first, may show the text the locale picks in a
 * dialog, and exits with status 1 whether or not a dialog appeared.
 */
#include "shell/start_failure.h"

#include <gtk/gtk.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "base/app_data.h"

namespace shell {
namespace {

std::string user_name(uid_t uid) {
    // The entry lives in storage that the next getpwuid call may overwrite, so the name is
    // returned as a copy. An id without an entry, say 1234, becomes "uid 1234".
    if (const passwd* entry = ::getpwuid(uid)) return entry->pw_name;
    return "uid " + std::to_string(uid);
}

// The first language the locale asks for decides; "C" asks for none.
bool prefers_czech() {
    // The list runs from most to least preferred: cs_CZ before en gives Czech at the first entry,
    // while en_US before cs gives English.
    for (const gchar* const* name = g_get_language_names(); *name; ++name) {
        std::string_view language = *name;
        if (language == "C" || language == "POSIX") continue;
        return language.starts_with("cs");
    }
    return false;
}

}  // namespace

StartProblem data_folder_problem(const std::string& error) {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    const char* home = std::getenv("HOME");
    auto data_home = base::data_home_from(xdg ? xdg : "", home ? home : "");
    if (!data_home) {
        return {"The data folder cannot be found: " + error,
                "Datovou složku nelze najít: " + error};
    }
    const std::string path = *data_home + "/" + base::kAppIdentifier;
    struct stat st;
    // lstat judges the entry itself, so a symbolic link counts by its own owner, and a dangling
    // one counts as found.
    bool found = ::lstat(path.c_str(), &st) == 0;
    // errno means something only after a failed lstat. Failures other than ENOENT, such as EACCES,
    // leave both flags false and reach the last message.
    bool missing = !found && errno == ENOENT;
    if (found && st.st_uid != ::geteuid()) {
        const std::string owner = user_name(st.st_uid);
        const std::string fix = "sudo chown -R " + user_name(::geteuid()) + " '" + path + "'";
        return {"Kivo keeps its state in the data folder " + path + ", which belongs to the user " +
                    owner + ". It was probably made by running Kivo as that user (with sudo, for "
                    "example). Give the folder back to your user, for example with: " + fix,
                "Kivo si ukládá stav do datové složky " + path + ", která patří uživateli " +
                    owner + ". Nejspíš vznikla spuštěním Kivo pod tímto uživatelem (třeba přes "
                    "sudo). Vrať složku svému uživateli, například příkazem: " + fix};
    }
    if (missing) {
        return {"The data folder " + path + " cannot be made: " + error,
                "Datovou složku " + path + " nelze vytvořit: " + error};
    }
    return {"The data folder " + path + " cannot be used: " + error,
            "Datovou složku " + path + " nelze použít: " + error};
}

StartProblem no_display_problem() {
    const char* name = gdk_get_display_arg_name();
    // A display given on the command line comes before DISPLAY; with neither, the name stays
    // empty.
    if (!name) name = g_getenv("DISPLAY");
    std::string display = name ? name : "";
    return {"There is no display to open the window on: cannot open display " + display,
            "Není displej, na kterém by šlo otevřít okno: displej " + display +
                " nelze otevřít"};
}

[[noreturn]] void fail_to_start(const StartProblem& problem, bool window) {
    std::fprintf(stderr, "[kivo] %s\n", problem.english.c_str());
    std::fflush(stderr);
    // Already initialised, the check answers at once whether GTK has its display.
    if (window && gtk_init_check(nullptr, nullptr)) {
        bool czech = prefers_czech();
        GtkWidget* dialog = gtk_message_dialog_new(
            nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_CLOSE, "%s",
            czech ? "Kivo nelze spustit" : "Kivo cannot start");
        // The text goes through "%s" so that a percent sign in a path is not read as a format.
        gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s",
                                                 (czech ? problem.czech : problem.english).c_str());
        gtk_window_set_title(GTK_WINDOW(dialog), "Kivo");
        // The reason may hold a command to copy.
        GtkWidget* area = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog));
        GList* labels = gtk_container_get_children(GTK_CONTAINER(area));
        for (GList* item = labels; item; item = item->next)
            if (GTK_IS_LABEL(item->data)) gtk_label_set_selectable(GTK_LABEL(item->data), TRUE);
        // Frees only the list; the labels belong to the dialog.
        g_list_free(labels);
        // Runs its own main loop until the dialog is closed, so the application's loop need not be
        // running.
        gtk_dialog_run(GTK_DIALOG(dialog));
        gtk_widget_destroy(dialog);
    }
    std::exit(1);
}

}  // namespace shell
