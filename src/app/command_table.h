// The page's 51 commands and where each runs. Units register their handlers; a name of this table
// that no unit registered answers "not-implemented", never a fake success.
#pragma once

#include <span>
#include <string_view>

#include "command/command.h"

namespace app {

struct CommandSpec {
    std::string_view name;
    command::RunsOn runs_on;
};

std::span<const CommandSpec> command_table();

// Adds a "not-implemented" handler for every table entry that is not registered, and checks that
// each registered command runs where the table says (std::logic_error otherwise).
void complete_registry(command::CommandRegistry& registry);

}  // namespace app
