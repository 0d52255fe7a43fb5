#pragma once

#include "command/command.h"

namespace workspace {

// Text search and the quick-open file list.
void register_search_commands(command::CommandRegistry& registry);

}  // namespace workspace
