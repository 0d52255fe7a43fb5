// One way of running a function in the page's world from the UI process, for the channels'
// deliveries and the bridge's large answers.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>

namespace shell {

// Runs `body` in the page's world with `arguments` (a vardict whose entries are the body's
// names; taken over and released here) and calls `done`, if given, once it has finished either
// way. The body's own answer is dropped: return a plain number, as some values cannot come back.
// A failure is printed with `what`, unless the window is closing: at exit nothing is left to
// receive the call, and that is no fault.
void call_in_page(WebKitWebView* view, const char* body, GVariant* arguments, const char* what,
                  std::function<void()> done = {});

}  // namespace shell
