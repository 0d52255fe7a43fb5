/*
 * Declares the step that adds the watch commands to a registry.
 */
#pragma once

#include "command/command.h"
#include "watch/watch.h"

namespace watch {

void register_commands(command::CommandRegistry& registry, WatchState& watches);

}  // namespace watch
