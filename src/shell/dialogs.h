// Native dialogs for the page: open (files or folders), save, and a message box.
#pragma once

#include "shell/bridge.h"

typedef struct _GtkWindow GtkWindow;
typedef struct _GtkFileFilter GtkFileFilter;

namespace shell {

// The handler for the bridge's `dialog.*` calls, with `parent` as the dialogs' parent window.
ShellCall dialog_handler(GtkWindow* parent);

// One filter of an open or save dialog from the page's `{name, extensions}`: a file matches when
// its name ends in "." and one of the extensions in any case ("*" matches every file). A new
// floating reference.
GtkFileFilter* file_filter(const nlohmann::json& spec);

}  // namespace shell
