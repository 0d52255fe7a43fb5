#pragma once

#include "lib/command.h"

namespace transcript {

void register_commands(lib::CommandRegistry& registry);

}  // namespace transcript
