#pragma once

#include "lib/command.h"
#include "watch/watch.h"

namespace watch {

void register_commands(lib::CommandRegistry& registry, WatchState& watches);

}  // namespace watch
