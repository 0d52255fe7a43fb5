#pragma once

#include "lib/command.h"
#include "lib/shell_hooks.h"

namespace workspace {

// Text search, the quick-open file list, Trash, default applications, the file manager and the
// clipboard.
void register_service_commands(lib::CommandRegistry& registry, const lib::ShellHooks& shell);

}  // namespace workspace
