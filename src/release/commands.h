/*
 * Declares the one call that adds the release commands to a registry.
 */
#pragma once

#include "command/command.h"
#include "release/runs/registry.h"

namespace release {

void register_commands(command::CommandRegistry& registry, ReleaseRunRegistry& runs);

}  // namespace release
