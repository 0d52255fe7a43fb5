#pragma once

#include "lib/command.h"
#include "release/registry.h"

namespace release {

void register_commands(lib::CommandRegistry& registry, ReleaseRunRegistry& runs);

}  // namespace release
