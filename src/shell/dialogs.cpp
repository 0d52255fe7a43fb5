#include "shell/dialogs.h"

#include <gtk/gtk.h>

#include <memory>

namespace shell {
namespace {

using Json = nlohmann::json;
using Reply = std::function<void(base::Result<std::string>)>;

std::string str(const Json& args, const char* key) {
    auto it = args.find(key);
    return it != args.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool flag(const Json& args, const char* key) {
    auto it = args.find(key);
    return it != args.end() && it->is_boolean() && it->get<bool>();
}

// "*." and the extension with each letter in both cases ("*.[jJ][pP][gG]"), as GTK's patterns are
// case-sensitive and a camera names its pictures IMG_0001.JPG. A character that means something
// in a pattern is taken as itself.
std::string extension_pattern(const std::string& ext) {
    std::string pattern = "*.";
    for (char c : ext) {
        char lower = g_ascii_tolower(c), upper = g_ascii_toupper(c);
        if (lower != upper)
            pattern += std::string{'[', lower, upper, ']'};
        else if (c == '*' || c == '?' || c == '[')
            pattern += std::string{'[', c, ']'};
        else
            pattern += c;
    }
    return pattern;
}

void add_filters(GtkFileChooser* chooser, const Json& args) {
    auto it = args.find("filters");
    if (it == args.end() || !it->is_array()) return;
    for (const Json& f : *it)
        if (f.is_object()) gtk_file_chooser_add_filter(chooser, file_filter(f));
}

struct ChooserCall {
    Reply reply;
    bool multiple = false;
};

void on_chooser_response(GtkNativeDialog* dialog, int response, gpointer data) {
    std::unique_ptr<ChooserCall> call(static_cast<ChooserCall*>(data));
    Json answer = nullptr;
    if (response == GTK_RESPONSE_ACCEPT) {
        GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
        Json list = Json::array();
        for (GSList* l = files; l; l = l->next) {
            list.push_back(static_cast<const char*>(l->data));
            g_free(l->data);
        }
        g_slist_free(files);
        if (call->multiple)
            answer = std::move(list);
        else if (!list.empty())
            answer = list[0];
    }
    g_object_unref(dialog);
    call->reply(answer.dump(-1, ' ', false, Json::error_handler_t::replace));
}

// The chooser's location field completes a typed path inline: it appends, selected, the rest of
// the only name that matches, also after a whole folder's name ("~/work/app" became
// "~/work/app/src/"), and Enter takes the appended part too, so the person got a folder they never
// typed. The matches stay listed under the field and Tab still completes; only the inline
// insertion is refused.
constexpr const char* kTypedOnly = "kivo-typed-only";

gboolean keep_typed_text(GtkEntryCompletion*, const char*, gpointer) { return TRUE; }

// The field also turns inline completion back on whenever a folder has been read, and with it on,
// every character typed schedules a look for the common prefix that GTK makes even when the folder
// could not be read and the completion has no list: a path into a missing folder printed one
// "gtk_tree_model_get_iter_first" critical per character. Nothing of inline completion is wanted
// here, so it stays off.
void keep_inline_off(GtkEntryCompletion* completion, GParamSpec*, gpointer) {
    if (gtk_entry_completion_get_inline_completion(completion))
        gtk_entry_completion_set_inline_completion(completion, FALSE);
}

void on_chooser_focus(GtkWindow*, GtkWidget* widget, gpointer) {
    if (!widget || !GTK_IS_ENTRY(widget)) return;
    GtkEntryCompletion* completion = gtk_entry_get_completion(GTK_ENTRY(widget));
    if (!completion || g_object_get_data(G_OBJECT(completion), kTypedOnly)) return;
    g_object_set_data(G_OBJECT(completion), kTypedOnly, GINT_TO_POINTER(1));
    // Still refused where GTK inserts the prefix itself, as when a folder finishes loading.
    g_signal_connect(completion, "insert-prefix", G_CALLBACK(keep_typed_text), nullptr);
    g_signal_connect(completion, "notify::inline-completion", G_CALLBACK(keep_inline_off), nullptr);
    keep_inline_off(completion, nullptr, nullptr);
}

// Where no desktop portal serves the native chooser, it shows GTK's own chooser window over
// `parent`; its location field is made only when the person starts typing a path, so the window
// is watched for the field taking the focus.
void refuse_inline_completion(GtkWindow* parent) {
    GList* windows = gtk_window_list_toplevels();
    for (GList* l = windows; l; l = l->next) {
        GtkWindow* window = GTK_WINDOW(l->data);
        if (!GTK_IS_FILE_CHOOSER_DIALOG(window) || gtk_window_get_transient_for(window) != parent ||
            g_object_get_data(G_OBJECT(window), kTypedOnly))
            continue;
        g_object_set_data(G_OBJECT(window), kTypedOnly, GINT_TO_POINTER(1));
        g_signal_connect(window, "set-focus", G_CALLBACK(on_chooser_focus), nullptr);
    }
    g_list_free(windows);
}

void open_chooser(GtkWindow* parent, bool save, const Json& args, Reply reply) {
    bool directory = !save && flag(args, "directory");
    GtkFileChooserAction action = save ? GTK_FILE_CHOOSER_ACTION_SAVE
                                  : directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                              : GTK_FILE_CHOOSER_ACTION_OPEN;
    std::string title = str(args, "title");
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
        title.empty() ? nullptr : title.c_str(), parent, action, nullptr, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    bool multiple = !save && flag(args, "multiple");
    gtk_file_chooser_set_select_multiple(chooser, multiple);
    if (save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    std::string default_path = str(args, "defaultPath");
    if (default_path.empty()) {
        // Without a folder of its own the chooser opens on its "Recent" list, which holds no
        // folders: Open stays disabled and a typed name has nothing to match. The home folder
        // lists what the person can pick at once.
        gtk_file_chooser_set_current_folder(chooser, g_get_home_dir());
    } else {
        if (g_file_test(default_path.c_str(), G_FILE_TEST_IS_DIR)) {
            gtk_file_chooser_set_current_folder(chooser, default_path.c_str());
        } else if (save) {
            char* dir = g_path_get_dirname(default_path.c_str());
            char* base = g_path_get_basename(default_path.c_str());
            gtk_file_chooser_set_current_folder(chooser, dir);
            gtk_file_chooser_set_current_name(chooser, base);
            g_free(dir);
            g_free(base);
        } else {
            gtk_file_chooser_set_filename(chooser, default_path.c_str());
        }
    }
    add_filters(chooser, args);
    auto* call = new ChooserCall{std::move(reply), multiple};
    g_signal_connect(dialog, "response", G_CALLBACK(on_chooser_response), call);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
    refuse_inline_completion(parent);
}

void open_message(GtkWindow* parent, const Json& args, Reply reply) {
    std::string kind = str(args, "kind");
    GtkMessageType type = kind == "error"     ? GTK_MESSAGE_ERROR
                          : kind == "warning" ? GTK_MESSAGE_WARNING
                                              : GTK_MESSAGE_INFO;
    std::string buttons = str(args, "buttons");
    if (buttons == "yesNo" && type == GTK_MESSAGE_INFO) type = GTK_MESSAGE_QUESTION;
    GtkWidget* dialog = gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, type, GTK_BUTTONS_NONE,
                                               "%s", str(args, "title").c_str());
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s",
                                             str(args, "message").c_str());
    auto label = [&](const char* key, const char* fallback) {
        std::string l = str(args, key);
        return l.empty() ? std::string(fallback) : l;
    };
    if (buttons == "yesNo") {
        gtk_dialog_add_button(GTK_DIALOG(dialog), label("cancelLabel", "No").c_str(), GTK_RESPONSE_NO);
        gtk_dialog_add_button(GTK_DIALOG(dialog), label("okLabel", "Yes").c_str(), GTK_RESPONSE_YES);
    } else if (buttons == "okCancel") {
        gtk_dialog_add_button(GTK_DIALOG(dialog), label("cancelLabel", "Cancel").c_str(),
                              GTK_RESPONSE_CANCEL);
        gtk_dialog_add_button(GTK_DIALOG(dialog), label("okLabel", "OK").c_str(), GTK_RESPONSE_OK);
    } else {
        gtk_dialog_add_button(GTK_DIALOG(dialog), label("okLabel", "OK").c_str(), GTK_RESPONSE_OK);
    }
    g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* d, int response, gpointer data) {
                         std::unique_ptr<Reply> r(static_cast<Reply*>(data));
                         bool yes = response == GTK_RESPONSE_OK || response == GTK_RESPONSE_YES;
                         gtk_widget_destroy(GTK_WIDGET(d));
                         (*r)(std::string(yes ? "true" : "false"));
                     }),
                     new Reply(std::move(reply)));
    gtk_widget_show_all(dialog);
}

}  // namespace

GtkFileFilter* file_filter(const Json& spec) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, str(spec, "name").c_str());
    if (auto ext = spec.find("extensions"); ext != spec.end() && ext->is_array())
        for (const Json& e : *ext)
            if (e.is_string()) {
                const std::string& text = e.get_ref<const std::string&>();
                gtk_file_filter_add_pattern(filter, text == "*" ? "*" : extension_pattern(text).c_str());
            }
    return filter;
}

ShellCall dialog_handler(GtkWindow* parent) {
    return [parent](const std::string& name, const Json& args, Reply reply) {
        if (name == "open" || name == "save")
            open_chooser(parent, name == "save", args, std::move(reply));
        else if (name == "message")
            open_message(parent, args, std::move(reply));
        else
            reply(base::error("unknown dialog \"" + name + "\""));
    };
}

}  // namespace shell
