#include "shell/clipboard.h"

#include <gtk/gtk.h>

#include <future>
#include <memory>

#include "shell/main_loop.h"

namespace shell {

base::Status clipboard_write(const std::string& text) {
    if (on_main_thread()) return base::error("clipboard write called on the main thread");
    // Clipboard text is a C string to its readers: whatever follows a NUL would be lost.
    if (text.find('\0') != std::string::npos) return base::error("invalid-text");
    run_on_main_sync([&] {
        GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
        gtk_clipboard_set_text(clipboard, text.data(), static_cast<gint>(text.size()));
        // Hand the text to a clipboard manager, where one runs, so it outlives this process.
        gtk_clipboard_store(clipboard);
    });
    return {};
}

base::Result<std::string> clipboard_read() {
    if (on_main_thread()) return base::error("clipboard read called on the main thread");
    // The owner may be another program: ask asynchronously so the main loop keeps running
    // while it answers.
    auto promise = std::make_shared<std::promise<std::string>>();
    auto answer = promise->get_future();
    post_main([promise] {
        gtk_clipboard_request_text(
            gtk_clipboard_get(GDK_SELECTION_CLIPBOARD),
            [](GtkClipboard*, const gchar* text, gpointer data) {
                std::unique_ptr<std::shared_ptr<std::promise<std::string>>> p(
                    static_cast<std::shared_ptr<std::promise<std::string>>*>(data));
                (*p)->set_value(text ? text : "");
            },
            new std::shared_ptr<std::promise<std::string>>(promise));
    });
    return answer.get();
}

}  // namespace shell
