/*
 * Declares the entry point that adds the workspace commands to a registry.
 */
#pragma once

#include "command/command.h"
#include "command/shell_hooks.h"

namespace workspace {

void register_commands(command::CommandRegistry& registry, const command::ShellHooks& shell);

}  // namespace workspace
