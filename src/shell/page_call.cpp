/*
 * Starts asynchronous WebKit operations and carries a C++ callback through the single pointer
 * their C interface offers. Each sender puts the callback in a heap object; the completion
 * handler, run later from the main loop, collects the result, runs the callback and frees that
 * object. ViewGone is separate: it ties a callback to the view's destroy signal and holds the view
 * only weakly.
 */
#include "shell/page_call.h"

#include <memory>
#include <string>
#include <utility>

namespace shell {
namespace {

struct Call {
    std::string what;
    std::function<void()> done;
};

void finished(GObject* source, GAsyncResult* result, gpointer data) {
    auto* call = static_cast<Call*>(data);
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
    if (value) g_object_unref(value);
    if (error) {
        GtkWidget* widget = GTK_WIDGET(source);
        if (!gtk_widget_in_destruction(widget) && gtk_widget_get_realized(widget))
            g_printerr("[kivo] %s: %s\n", call->what.c_str(), error->message);
        g_error_free(error);
    }
    // An empty std::function throws when called, and `done` is optional here, hence the test.
    if (call->done) call->done();
    delete call;
}

}  // namespace

void call_in_page(WebKitWebView* view, const char* body, GVariant* arguments, const char* what,
                  std::function<void()> done) {
    // The call only borrows its arguments: a floating value handed over would stay floating and
    // never be freed (a channel's every batch leaked so once).
    GVariant* owned = g_variant_ref_sink(arguments);
    // The -1 marks `body` as null-terminated. `what` is copied into the Call, so the caller's
    // pointer need not outlive this function.
    webkit_web_view_call_async_javascript_function(view, body, -1, owned, nullptr, nullptr, nullptr, finished,
                                                   new Call{what, std::move(done)});
    g_variant_unref(owned);
}

void send_to_extension(WebKitWebView* view, WebKitUserMessage* message,
                       std::function<void(WebKitWebView*, const ExtensionReply&)> done) {
    using Done = std::function<void(WebKitWebView*, const ExtensionReply&)>;
    webkit_web_view_send_message_to_page(
        view, message, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
            // Takes ownership back, so the callback is freed once it has run.
            std::unique_ptr<Done> pending(static_cast<Done*>(data));
            GError* error = nullptr;
            WebKitUserMessage* answer =
                webkit_web_view_send_message_to_page_finish(WEBKIT_WEB_VIEW(source), result, &error);
            ExtensionReply reply;
            if (answer) {
                // The name belongs to the message, so it is copied before the message is released.
                reply.name = webkit_user_message_get_name(answer);
                g_object_unref(answer);
            }
            if (error) {
                reply.unhandled = g_error_matches(error, WEBKIT_USER_MESSAGE_ERROR, WEBKIT_USER_MESSAGE_UNHANDLED_MESSAGE);
                g_error_free(error);
            }
            (*pending)(WEBKIT_WEB_VIEW(source), reply);
        },
        new Done(std::move(done)));
}

ViewGone::ViewGone(WebKitWebView* view, std::function<void()> gone) : m_gone(std::move(gone)) {
    g_weak_ref_init(&m_view, view);
    m_handler = g_signal_connect_swapped(view, "destroy", G_CALLBACK(+[](ViewGone* self) {
        // The member is emptied before the call, so a repeated destroy signal finds nothing to
        // run.
        if (self->m_gone) std::exchange(self->m_gone, {})();
    }), this);
}

ViewGone::~ViewGone() {
    // Yields a strong reference, or null once the view is gone; the unref below balances it.
    if (gpointer view = g_weak_ref_get(&m_view)) {
        g_signal_handler_disconnect(view, m_handler);
        g_object_unref(view);
    }
    g_weak_ref_clear(&m_view);
}

}  // namespace shell
