// Dispatch of one page request: find the command by its exact name, run it where the table says,
// and give exactly one answer (the value's JSON text, or an error text) through the responder.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "command/command.h"
#include "command/runtime.h"

namespace command {

// Called exactly once, on the dispatching thread for main-thread commands and on a runtime
// thread otherwise; the shell moves the answer to the main thread itself.
using Responder = std::function<void(base::Result<std::string>)>;

class Dispatcher {
public:
    Dispatcher(const CommandRegistry& registry, Runtime& runtime, ChannelFactory channels)
        : m_registry(registry), m_runtime(runtime), m_channels(std::move(channels)) {}

    // False when no command has that name: the caller answers `unknown_command_error`.
    bool dispatch(std::string_view name, Json args, Responder respond);

    // Runs one command to its answer on the calling thread (the task body of `dispatch`).
    base::Result<std::string> run_now(const Command& command, const Json& args) const;

private:
    const CommandRegistry& m_registry;
    Runtime& m_runtime;
    ChannelFactory m_channels;
};

std::string unknown_command_error(std::string_view name);

}  // namespace command
