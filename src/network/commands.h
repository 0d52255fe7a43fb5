#pragma once

#include "lib/command.h"

namespace network {

void register_commands(lib::CommandRegistry& registry);

}  // namespace network
