// The command mechanism every unit registers into: a handler takes its arguments from the
// request's JSON object through `Args` and answers a JSON value or an error text.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "command/channel.h"

namespace command {

// Objects keep their keys in insertion order: records go to the page with their fields in the
// order their definition gives.
using Json = nlohmann::ordered_json;
using Answer = base::Result<Json>;

// `git` is the runtime's lane for long git work (see runtime.h).
enum class RunsOn { main, pool, worker, git };

// Thrown by `Args` accessors; the dispatcher answers `what()` as the command's error and the
// handler does not run on.
class ArgumentError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The request's arguments. Accessors are called in the order of the command's arguments, so the
// first missing or ill-typed one is the one reported.
class Args {
public:
    Args(std::string_view command, const Json& object, const ChannelFactory* channels = nullptr)
        : m_command(command), m_object(object), m_channels(channels) {}

    std::string text(std::string_view key) const;
    std::optional<std::string> opt_text(std::string_view key) const;
    // Text that names a path: a NUL character is refused with "invalid-path".
    std::string path(std::string_view key) const;
    std::optional<std::string> opt_path(std::string_view key) const;
    std::vector<std::string> paths(std::string_view key) const;
    bool boolean(std::string_view key) const;
    // A missing or null key answers false.
    bool opt_boolean(std::string_view key) const;
    uint16_t u16(std::string_view key) const;
    uint32_t u32(std::string_view key) const;
    uint64_t u64(std::string_view key) const;
    std::optional<uint64_t> opt_u64(std::string_view key) const;
    // An array of at most `max_items` integers from 0 to 4294967295; a missing or null key is none.
    std::optional<std::vector<uint32_t>> opt_u32s(std::string_view key, size_t max_items) const;
    uint64_t count(std::string_view key) const { return u64(key); }
    ChannelPtr channel(std::string_view key) const;

    std::string_view command() const { return m_command; }

private:
    const Json* find(std::string_view key) const;
    const Json& required(std::string_view key) const;
    [[noreturn]] void type_error(std::string_view key, std::string_view expected,
                                 const Json& got) const;
    uint64_t unsigned_in_range(std::string_view key, uint64_t max, std::string_view type) const;

    std::string_view m_command;
    const Json& m_object;
    const ChannelFactory* m_channels;
};

using Handler = std::function<Answer(const Args&)>;
// For answers too large to build as a value first: the answer already as compact JSON text.
using TextHandler = std::function<base::Result<std::string>(const Args&)>;

struct Command {
    std::string name;
    RunsOn runs_on;
    Handler handler;
    TextHandler text_handler = {};  // used instead of `handler` when set
};

// The table of commands, filled by each unit at start-up. Names are unique.
class CommandRegistry {
public:
    // Throws std::logic_error on a duplicate name (a programming error found at start-up).
    void add(Command command);
    const Command* find(std::string_view name) const;
    size_t size() const { return m_commands.size(); }
    std::vector<std::string> names() const;

private:
    std::map<std::string, Command, std::less<>> m_commands;
};

// The error every command whose unit has not been built yet answers.
inline constexpr const char* kNotImplemented = "not-implemented";

}  // namespace command
