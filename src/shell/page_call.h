// The ways of reaching the page from the UI process for the channels' deliveries and the
// bridge's large answers: a function run in the page's world, or a message to the page
// process's extension.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <optional>
#include <string>

namespace shell {

// Runs `body` in the page's world with `arguments` (a vardict whose entries are the body's
// names; taken over and released here) and calls `done`, if given, once it has finished either
// way. The body's own answer is dropped: return a plain number, as some values cannot come back.
// A failure is printed with `what`, unless the window is closing: at exit nothing is left to
// receive the call, and that is no fault.
void call_in_page(WebKitWebView* view, const char* body, GVariant* arguments, const char* what,
                  std::function<void()> done = {});

// What the extension answered a message: the answer's name (the message's own name once it took
// it, else the failure it names), none when no answer came; `unhandled` when the page process has
// no extension to take it.
struct ExtensionReply {
    std::optional<std::string> name;
    bool unhandled = false;
};

// Sends `message` (floating, taken over) to the page process's extension and calls `done` with
// the view and the reply on the main thread.
void send_to_extension(WebKitWebView* view, WebKitUserMessage* message,
                       std::function<void(WebKitWebView*, const ExtensionReply&)> done);

// Calls `gone` once, on the main thread, when `view` is destroyed: the window closing at exit
// takes the view with it while deliveries and events are still on their way, and what holds the
// view must stop using it then. Destroyed first, it only disconnects.
class ViewGone {
public:
    ViewGone(WebKitWebView* view, std::function<void()> gone);
    ~ViewGone();
    ViewGone(const ViewGone&) = delete;
    ViewGone& operator=(const ViewGone&) = delete;

private:
    GWeakRef m_view;
    gulong m_handler = 0;
    std::function<void()> m_gone;
};

}  // namespace shell
