// Native dialogs for the page: open (files or folders), save, and a message box.
#pragma once

#include "shell/bridge.h"

typedef struct _GtkWindow GtkWindow;

namespace shell {

// The handler for the bridge's `dialog.*` calls, with `parent` as the dialogs' parent window.
ShellCall dialog_handler(GtkWindow* parent);

}  // namespace shell
