#include "command/dispatch.h"

#include <memory>

#include "base/json_text.h"
#include "base/utf8.h"

namespace command {
namespace {

// The answer as JSON text. A long string (a file's text) is written by copying its runs that
// need no escape whole: nlohmann's dump decodes it byte by byte, slow on a text of megabytes.
// The text is the same either way; text that is not UTF-8 goes to dump() for its refusal.
std::string answer_text(const Json& value) {
    constexpr size_t kLong = 4096;
    if (value.is_string()) {
        const auto& s = value.get_ref<const std::string&>();
        if (s.size() >= kLong && base::valid_utf8(s)) {
            std::string out;
            out.reserve(s.size() + s.size() / 16 + 2);
            base::append_json_string(out, s);
            return out;
        }
    }
    return value.dump();
}

}  // namespace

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
            return answer_text(answer.value());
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
