#include "workspace/commands.h"

namespace workspace {

void register_commands(lib::CommandRegistry&, const lib::ShellHooks&) {}

}  // namespace workspace
