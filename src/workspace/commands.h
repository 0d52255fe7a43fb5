#pragma once

#include "lib/command.h"
#include "lib/shell_hooks.h"

namespace workspace {

void register_commands(lib::CommandRegistry& registry, const lib::ShellHooks& shell);

}  // namespace workspace
