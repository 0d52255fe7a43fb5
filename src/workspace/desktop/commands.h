#pragma once

#include "command/command.h"
#include "command/shell_hooks.h"

namespace workspace {

// Trash, default applications, the file manager and the clipboard.
void register_desktop_commands(command::CommandRegistry& registry, const command::ShellHooks& shell);

}  // namespace workspace
