/*
 * Declares the hook that adds the terminal commands to a registry.
 */
#pragma once

#include "command/command.h"
#include "pty/registry.h"

namespace pty {

void register_commands(command::CommandRegistry& registry, PtyRegistry& ptys);

}  // namespace pty
