#include "network/commands.h"

namespace network {

void register_commands(lib::CommandRegistry&) {}

}  // namespace network
