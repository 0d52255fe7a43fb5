#pragma once

#include "command/command.h"

namespace workspace {

// `read_file`, `write_file` and `read_preview`.
void register_file_commands(command::CommandRegistry& registry);

}  // namespace workspace
