#pragma once

#include "lib/command.h"

namespace lib {

// `read_file`, `write_file` and `read_preview`.
void register_file_commands(CommandRegistry& registry);

}  // namespace lib
