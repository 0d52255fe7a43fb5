#pragma once

#include <string>

#include "base/result.h"
#include "command/command.h"

namespace state {

void register_commands(command::CommandRegistry& registry);

// Checks a quit checkpoint against the stored session (blocking file work; call it off the main
// thread). Fails with "session-checkpoint-missing", "session-checkpoint-mismatch" or the error
// text of reading the stored session.
base::Status verify_session_checkpoint(const std::string& checkpoint);

}  // namespace state
