// The grok tool lists its open sessions in "active_sessions.json" and keeps a folder per session
// two levels below "sessions". The list decides; when it names nothing for the group, a resume
// flag on the leader's command line does. Either id needs its session folder on disk.
#include <limits>

#include "secure_fs/secure_fs.h"
#include "transcript/files.h"
#include "transcript/transcript.h"

namespace transcript {
namespace {

constexpr uint64_t kSessionListLimit = 1'048'576;

std::optional<int32_t> element_pid(const command::Json& element) {
    auto it = element.find("pid");
    if (it == element.end() || !it->is_number_integer()) return std::nullopt;
    if (it->is_number_unsigned()) {
        auto value = it->get<uint64_t>();
        if (value < 1 || value > uint64_t{std::numeric_limits<int32_t>::max()}) return std::nullopt;
        return static_cast<int32_t>(value);
    }
    auto value = it->get<int64_t>();
    if (value < 1 || value > int64_t{std::numeric_limits<int32_t>::max()}) return std::nullopt;
    return static_cast<int32_t>(value);
}

// The qualifying list entry opened last; among equal "opened_at" texts the first one.
std::optional<std::string> newest_listed(const command::Json& list, pid_t group, const std::string& home) {
    std::optional<std::string> kept;
    std::string kept_at;
    for (const command::Json& element : list) {
        if (!element.is_object()) continue;
        auto id_it = element.find("session_id");
        if (id_it == element.end() || !id_it->is_string()) continue;
        std::string id = id_it->get<std::string>();
        auto pid = element_pid(element);
        if (!valid_agent_session_id(id) || !pid || process_group(*pid) != group) continue;
        auto at_it = element.find("opened_at");
        std::string at = at_it != element.end() && at_it->is_string() ? at_it->get<std::string>() : "";
        if (kept && at <= kept_at) continue;
        if (!grok_session_dir_exists(home, id)) continue;
        kept = std::move(id);
        kept_at = std::move(at);
    }
    return kept;
}

}  // namespace

bool grok_session_dir_exists(const std::string& grok_home, std::string_view id) {
    if (!valid_agent_session_id(id)) return false;
    auto sessions = canonical(join(grok_home, "sessions"));
    if (!sessions) return false;
    auto names = list_names(*sessions);
    if (!names) return false;
    for (const std::string& name : *names) {
        std::string path = join(*sessions, name);
        if (!is_dir(path)) continue;
        auto real = canonical(path);
        if (!real || !secure_fs::is_under(*real, *sessions)) continue;
        if (is_dir(join(*real, id))) return true;
    }
    return false;
}

std::optional<AgentSession> grok_session_in_group(pid_t group, const AgentEnv& env) {
    auto home = grok_home(env);
    if (!home || group < 1) return std::nullopt;
    // Without a readable list there is no grok session at all, whatever the command line says.
    auto bytes = secure_fs::read_regular_limited(join(*home, "active_sessions.json"), std::nullopt,
                                                 kSessionListLimit);
    if (!bytes || !valid_utf8(*bytes)) return std::nullopt;
    command::Json list = command::Json::parse(*bytes, nullptr, false);
    if (!list.is_discarded() && list.is_array()) {
        if (auto id = newest_listed(list, group, *home)) return AgentSession{"grok", std::move(*id)};
    }
    auto id = resume_id_in_process(group, {"-r", "--resume"});
    if (!id || !grok_session_dir_exists(*home, *id)) return std::nullopt;
    return AgentSession{"grok", std::move(*id)};
}

}  // namespace transcript
