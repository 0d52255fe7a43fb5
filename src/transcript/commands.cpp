#include "transcript/commands.h"

namespace transcript {

void register_commands(lib::CommandRegistry&) {}

}  // namespace transcript
