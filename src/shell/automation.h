// WebDriver automation of the real window (`--automation`): WebKitWebDriver attaches to this
// process and drives the one web view of the window.
#pragma once

#include "shell/context.h"

typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitWebView WebKitWebView;

namespace shell {

void enable_automation(WebKitWebContext* context, WebKitWebView* view, const AppContext& app);

}  // namespace shell
