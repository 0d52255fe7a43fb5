/*
 * Declares the function that adds the network commands to a registry.
 */
#pragma once

#include "command/command.h"

namespace network {

void register_commands(command::CommandRegistry& registry);

}  // namespace network
