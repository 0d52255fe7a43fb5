/*
 * Reads a command's arguments from the request's JSON with checks of type and range, and keeps the
 * table of commands by name. The accessors look a key up through `find` or `required` and throw
 * ArgumentError at the first failed check, so a handler goes on only with values of the type it
 * asked for. Args holds a view of the command name, a reference to the JSON object and a pointer
 * to the channel factory, so it must not outlive them.
 */
#include "command/command.h"

#include <limits>

namespace command {
namespace {

std::string type_name(const Json& v) {
    // Numbers are shown with their value, so an out-of-range error tells which number came; other
    // values show only their type, which keeps long texts out of the message.
    if (v.is_number_unsigned()) return "the number " + v.dump();
    if (v.is_number_integer()) return "the number " + v.dump();
    if (v.is_number_float()) return "the number " + v.dump();
    return std::string(v.type_name());
}

}  // namespace

const Json* Args::find(std::string_view key) const {
    // Arguments that are not an object act as an empty one: required keys are reported missing and
    // optional ones are none.
    if (!m_object.is_object()) return nullptr;
    auto it = m_object.find(key);
    return it == m_object.end() ? nullptr : &*it;
}

const Json& Args::required(std::string_view key) const {
    const Json* v = find(key);
    if (!v)
        throw ArgumentError("invalid arguments for command \"" + std::string(m_command) +
                            "\": the required key \"" + std::string(key) + "\" is missing");
    return *v;
}

void Args::type_error(std::string_view key, std::string_view expected, const Json& got) const {
    throw ArgumentError("invalid arguments for command \"" + std::string(m_command) +
                        "\": key \"" + std::string(key) + "\": expected " + std::string(expected) +
                        ", found " + type_name(got));
}

std::string Args::text(std::string_view key) const {
    const Json& v = required(key);
    if (!v.is_string()) type_error(key, "a string", v);
    return v.get<std::string>();
}

std::optional<std::string> Args::opt_text(std::string_view key) const {
    const Json* v = find(key);
    // An explicit null counts as absent, but a value of another type is still an error.
    if (!v || v->is_null()) return std::nullopt;
    if (!v->is_string()) type_error(key, "a string", *v);
    return v->get<std::string>();
}

static void refuse_nul(const std::string& s) {
    // System calls end a path at the first NUL, so the rest would be dropped and another file
    // named.
    if (s.find('\0') != std::string::npos) throw ArgumentError("invalid-path");
}

std::string Args::path(std::string_view key) const {
    std::string s = text(key);
    refuse_nul(s);
    return s;
}

std::optional<std::string> Args::opt_path(std::string_view key) const {
    auto s = opt_text(key);
    if (s) refuse_nul(*s);
    return s;
}

std::vector<std::string> Args::paths(std::string_view key) const {
    const Json& v = required(key);
    if (!v.is_array()) type_error(key, "an array of strings", v);
    std::vector<std::string> out;
    out.reserve(v.size());
    for (const Json& item : v) {
        if (!item.is_string()) type_error(key, "an array of strings", item);
        // Items are checked in order, and the first bad one throws, so no partial list is
        // returned.
        out.push_back(item.get<std::string>());
        refuse_nul(out.back());
    }
    return out;
}

bool Args::boolean(std::string_view key) const {
    const Json& v = required(key);
    if (!v.is_boolean()) type_error(key, "a boolean", v);
    return v.get<bool>();
}

bool Args::opt_boolean(std::string_view key) const {
    const Json* v = find(key);
    if (!v || v->is_null()) return false;
    if (!v->is_boolean()) type_error(key, "a boolean", *v);
    return v->get<bool>();
}

// The page's numbers arrive as integers when they are whole; 3.0 counts as 3.
static std::optional<uint64_t> whole_number(const Json& v, uint64_t max) {
    // Unsigned must be tested first, because is_number_integer() is true for unsigned values too,
    // and those above the int64_t range would turn negative in the next branch.
    if (v.is_number_unsigned()) {
        uint64_t n = v.get<uint64_t>();
        if (n <= max) return n;
    } else if (v.is_number_integer()) {
        int64_t n = v.get<int64_t>();
        if (n >= 0 && static_cast<uint64_t>(n) <= max) return static_cast<uint64_t>(n);
    } else if (v.is_number_float()) {
        double d = v.get<double>();
        // The cast drops the fraction, so 3.5 becomes 3, differs from the original and is refused,
        // while 3.0 passes.
        if (d >= 0 && d <= static_cast<double>(max) && d == static_cast<double>(static_cast<uint64_t>(d)))
            return static_cast<uint64_t>(d);
    }
    return std::nullopt;
}

uint64_t Args::unsigned_in_range(std::string_view key, uint64_t max, std::string_view type) const {
    const Json& v = required(key);
    // A wrong type, a negative, a fraction and a number past `max` all come back as none and share
    // one message.
    if (auto n = whole_number(v, max)) return *n;
    type_error(key, type, v);
}

uint16_t Args::u16(std::string_view key) const {
    // The range check comes before the narrowing: 65536 is refused, where the cast alone would
    // make it 0.
    return static_cast<uint16_t>(
        unsigned_in_range(key, std::numeric_limits<uint16_t>::max(), "an integer from 0 to 65535"));
}

uint32_t Args::u32(std::string_view key) const {
    return static_cast<uint32_t>(unsigned_in_range(key, std::numeric_limits<uint32_t>::max(),
                                                   "an integer from 0 to 4294967295"));
}

uint64_t Args::u64(std::string_view key) const {
    return unsigned_in_range(key, std::numeric_limits<uint64_t>::max(), "an unsigned 64-bit integer");
}

std::optional<uint64_t> Args::opt_u64(std::string_view key) const {
    const Json* v = find(key);
    if (!v || v->is_null()) return std::nullopt;
    return u64(key);
}

std::optional<std::vector<uint32_t>> Args::opt_u32s(std::string_view key, size_t max_items) const {
    const Json* v = find(key);
    if (!v || v->is_null()) return std::nullopt;
    constexpr std::string_view type = "an array of integers from 0 to 4294967295";
    if (!v->is_array()) type_error(key, type, *v);
    // The length is checked before the reserve, so an overlong array costs no allocation or item
    // checks.
    if (v->size() > max_items)
        throw ArgumentError("invalid arguments for command \"" + std::string(m_command) + "\": key \"" +
                            std::string(key) + "\": more than " + std::to_string(max_items) + " items");
    std::vector<uint32_t> out;
    out.reserve(v->size());
    for (const Json& item : *v) {
        auto n = whole_number(item, std::numeric_limits<uint32_t>::max());
        if (!n) type_error(key, type, item);
        out.push_back(static_cast<uint32_t>(*n));
    }
    return out;
}

ChannelPtr Args::channel(std::string_view key) const {
    const Json& v = required(key);
    const Json* id = v.is_object() ? &v : nullptr;
    if (id) {
        auto it = v.find("__kivoChannel");
        // The id must be an integer above 0; unlike in whole_number, 3.0 is refused. Any mismatch
        // leaves `id` null, and the error then describes the whole argument.
        id = it != v.end() && it->is_number_integer() && it->get<int64_t>() > 0 ? &*it : nullptr;
    }
    if (!id) type_error(key, "a channel", v);
    // Both a null pointer and an empty function mean there are no channels; calling an empty
    // std::function would throw std::bad_function_call instead of a readable argument error.
    if (!m_channels || !*m_channels)
        throw ArgumentError("invalid arguments for command \"" + std::string(m_command) +
                            "\": channels are not available here");
    ChannelPtr channel = (*m_channels)(id->get<uint64_t>());
    if (!channel)
        throw ArgumentError("invalid arguments for command \"" + std::string(m_command) + "\": key \"" +
                            std::string(key) + "\": channel " + std::to_string(id->get<uint64_t>()) +
                            " was not made by this page");
    return channel;
}

void CommandRegistry::add(Command command) {
    // Copied before the move below, since the name serves as the map's key and in the error text.
    std::string name = command.name;
    // emplace keeps the existing entry on a duplicate, so the first registration stays in place
    // when this throws.
    if (!m_commands.emplace(name, std::move(command)).second)
        throw std::logic_error("command registered twice: " + name);
}

const Command* CommandRegistry::find(std::string_view name) const {
    auto it = m_commands.find(name);
    // std::map does not move its entries, so this pointer stays valid while more commands are
    // added; dispatched tasks hold on to it.
    return it == m_commands.end() ? nullptr : &it->second;
}

std::vector<std::string> CommandRegistry::names() const {
    std::vector<std::string> out;
    // The map's order makes the names come out sorted.
    for (const auto& [name, _] : m_commands) out.push_back(name);
    return out;
}

}  // namespace command
