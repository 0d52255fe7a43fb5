#pragma once

#include "command/command.h"
#include "release/registry.h"

namespace release {

void register_commands(command::CommandRegistry& registry, ReleaseRunRegistry& runs);

}  // namespace release
