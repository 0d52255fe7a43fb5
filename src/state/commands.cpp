#include "state/commands.h"

namespace state {

void register_commands(lib::CommandRegistry&) {}

base::Status verify_session_checkpoint(const std::string&) {
    return base::error(lib::kNotImplemented);
}

}  // namespace state
