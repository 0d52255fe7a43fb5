#pragma once

#include "lib/command.h"
#include "pty/registry.h"

namespace pty {

void register_commands(lib::CommandRegistry& registry, PtyRegistry& ptys);

}  // namespace pty
