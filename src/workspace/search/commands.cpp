#include "workspace/search/commands.h"

namespace workspace {

void register_service_commands(lib::CommandRegistry&, const lib::ShellHooks&) {}

}  // namespace workspace
