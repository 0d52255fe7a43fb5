#pragma once

#include "command/command.h"
#include "command/shell_hooks.h"

namespace workspace {

// Text search, the quick-open file list, Trash, default applications, the file manager and the
// clipboard.
void register_service_commands(command::CommandRegistry& registry, const command::ShellHooks& shell);

}  // namespace workspace
