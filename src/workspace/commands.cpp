#include "workspace/commands.h"

#include "workspace/search/commands.h"

namespace workspace {

void register_commands(lib::CommandRegistry& registry, const lib::ShellHooks& shell) {
    register_service_commands(registry, shell);
}

}  // namespace workspace
