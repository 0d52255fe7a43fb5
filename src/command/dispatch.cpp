#include "command/dispatch.h"

#include <memory>

namespace command {

std::string unknown_command_error(std::string_view name) {
    return "unknown command \"" + std::string(name) + "\"";
}

base::Result<std::string> Dispatcher::run_now(const Command& command, const Json& args) const {
    // Nothing thrown inside a handler may cross into the shell's callbacks or a pool thread.
    try {
        Args a(command.name, args, &m_channels);
        if (command.text_handler) return command.text_handler(a);
        Answer answer = command.handler(a);
        if (!answer.ok()) return std::move(answer).take_error();
        try {
            return answer.value().dump();
        } catch (const nlohmann::json::exception& e) {
            return base::error(std::string("could not serialise the answer: ") + e.what());
        }
    } catch (const ArgumentError& e) {
        return base::error(e.what());
    } catch (const std::exception& e) {
        return base::error("command \"" + command.name + "\" failed: " + e.what());
    } catch (...) {
        return base::error("command \"" + command.name + "\" failed");
    }
}

bool Dispatcher::dispatch(std::string_view name, Json args, Responder respond) {
    const Command* command = m_registry.find(name);
    if (!command) return false;
    if (command->runs_on == RunsOn::main) {
        respond(run_now(*command, args));
        return true;
    }
    auto task = [this, command, args = std::move(args), respond = std::move(respond)] {
        respond(run_now(*command, args));
    };
    switch (command->runs_on) {
        case RunsOn::pool: m_runtime.post_pool(std::move(task)); break;
        case RunsOn::git: m_runtime.post_git(std::move(task)); break;
        case RunsOn::worker:
        case RunsOn::main: m_runtime.post_worker(std::move(task)); break;
    }
    return true;
}

}  // namespace command
