// The grok lookups: the session list with its order and element rules, the session folders, and
// the command-line fallback, over real files and processes.
#include "helpers.h"
#include "transcript/agents.h"

using namespace agents_test;
using transcript::AgentEnv;
using transcript::AgentSession;

namespace {

// Puts pid and opened_at into the JSON as they stand, so a case can pass a number, a negative or
// fractional one, or text made with quoted().
std::string element(const std::string& id, const std::string& pid, const std::string& opened_at) {
    return "{\"session_id\":\"" + id + "\",\"pid\":" + pid + ",\"opened_at\":" + opened_at + "}";
}

// Escapes nothing: the text must hold no quote or backslash, or the list stops being valid JSON.
std::string quoted(const std::string& text) { return "\"" + text + "\""; }

}  // namespace

// Each case writes its own list into a fresh home and looks up the group of the test process
// itself, so an element qualifies by pid only when it carries `me`.
TEST(GrokSessions, TheSessionListDecides) {
    const std::string a = kIdA, b = kIdB, c = kIdC, d = kIdD;
    const std::string me = std::to_string(::getpid());
    // Leads its own group, which gives a live pid that is outside the group looked up.
    Child stranger({"/bin/sleep", "600"}, true);
    const std::string other = std::to_string(stranger.pid());
    struct Case {
        const char* name;
        std::vector<std::string> elements;
        std::optional<std::string> id;
    };
    // Where an element must be passed over, it has the time "9", which sorts after the "1" of any
    // rival. In "pid of another group", a would win on time, so getting b shows that a was dropped
    // for its pid.
    const Case cases[] = {
        {"the later opened_at", {element(a, me, quoted("2025-01-02T10:00:00Z")),
                                 element(b, me, quoted("2025-01-02T11:00:00Z"))}, b},
        {"equal times: the first", {element(b, me, quoted("2025-01-02T10:00:00Z")),
                                    element(a, me, quoted("2025-01-02T10:00:00Z"))}, b},
        {"a prefix sorts first", {element(a, me, quoted("2025-01-02")),
                                  element(b, me, quoted("2025-01-02T"))}, b},
        {"missing or non-text time counts as empty", {element(a, me, "5"), element(b, me, quoted(""))}, a},
        {"pid of another group", {element(a, other, quoted("9")), element(b, me, quoted("1"))}, b},
        {"pid zero", {element(a, "0", quoted("9"))}, std::nullopt},
        {"negative pid", {element(a, "-" + me, quoted("9"))}, std::nullopt},
        {"fractional pid", {element(a, me + ".0", quoted("9"))}, std::nullopt},
        {"pid beyond 32 bits", {element(a, "2147483648", quoted("9"))}, std::nullopt},
        {"pid as text", {element(a, quoted(me), quoted("9"))}, std::nullopt},
        {"invalid id", {element(a + "x", me, quoted("9"))}, std::nullopt},
        {"no session folder", {element(d, me, quoted("9")), element(a, me, quoted("1"))}, a},
        {"not an object", {"7", element(a, me, quoted("1"))}, a},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        TempDir home;
        // No folder for d: its element has the later time in "no session folder", yet a must be
        // the answer.
        for (const std::string& id : {a, b, c}) fs::create_directories(home / ("sessions/proj/" + id));
        std::string list = "[";
        for (size_t i = 0; i < k.elements.size(); ++i) list += (i ? "," : "") + k.elements[i];
        write(home / "active_sessions.json", list + "]");
        auto found = transcript::grok_session_in_group(::getpgid(0), {std::nullopt, std::nullopt, home.path()});
        EXPECT_EQ(found, k.id ? std::optional(AgentSession{"grok", *k.id}) : std::nullopt);
    }
}

TEST(GrokSessions, CommandLineFallback) {
    const std::string a = kIdA, b = kIdB;
    struct Case {
        const char* name;
        std::optional<std::string> list;  // none: no list file
        std::vector<std::string> args;
        std::optional<std::string> id;
    };
    // The arguments count when the list was read but gives no session, even if it is broken JSON;
    // with no list, or one that is not UTF-8, a valid --resume is not enough. The first flag
    // settles it: after "-r nope" the valid --resume is not tried.
    const Case cases[] = {
        {"invalid JSON", "[{", {"-r", a}, a},
        {"empty array", "[]", {"--resume", a}, a},
        {"not an array", "{}", {"--resume=" + a}, a},
        {"nothing qualifies", "[" + element(b, "1", quoted("x")) + "]", {"-r=" + a}, a},
        {"no list file at all", std::nullopt, {"--resume", a}, std::nullopt},
        {"list not UTF-8", "[\"\xff\"]", {"--resume", a}, std::nullopt},
        {"first flag invalid", "[]", {"-r", "nope", "--resume", a}, std::nullopt},
        {"no session folder", "[]", {"--resume", b}, std::nullopt},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        TempDir home;
        fs::create_directories(home / ("grok/sessions/p/" + a));
        if (k.list) write(home / "grok/active_sessions.json", *k.list);
        // The arguments are only positional parameters, there to be seen on the shell's command
        // line. The closing `:` keeps the shell from replacing itself with sleep, which would lose
        // them.
        Child grok(sh("sleep 600; :", k.args), true);
        // GROK_HOME set: HOME is not looked at; and without it HOME/.grok is the home.
        auto found = transcript::grok_session_in_group(grok.pid(), {home / "nowhere", std::nullopt, home / "grok"});
        EXPECT_EQ(found, k.id ? std::optional(AgentSession{"grok", *k.id}) : std::nullopt);
        // Must follow the first lookup, which needs the folder under its old name. The same child
        // is then looked up again, so only the way the home is found differs.
        fs::rename(home / "grok", home / ".grok");
        auto by_home = transcript::grok_session_in_group(grok.pid(), {home.path(), std::nullopt, std::nullopt});
        EXPECT_EQ(by_home, found);
    }
}

TEST(GrokSessions, SessionFoldersStayInsideTheSessionsFolder) {
    TempDir home, outside;
    fs::create_directories(outside / ("p/" + std::string(kIdA)));
    fs::create_directories(home / "sessions/real");
    fs::create_directories(home / ("sessions/real/" + std::string(kIdB)));
    // Followed, the link would lead to a folder named kIdA at the right depth, so the first check
    // below fails if links out of the sessions folder are accepted.
    fs::create_symlink(outside / "p", home / "sessions/linked");
    write(home / ("sessions/" + std::string(kIdC)), "");  // a file, not a folder of folders
    EXPECT_FALSE(transcript::grok_session_dir_exists(home.path(), kIdA));
    EXPECT_TRUE(transcript::grok_session_dir_exists(home.path(), kIdB));
    EXPECT_FALSE(transcript::grok_session_dir_exists(home.path(), kIdC));
    // This folder exists, but directly under sessions, where the project folders are, and its name
    // is no session id.
    EXPECT_FALSE(transcript::grok_session_dir_exists(home.path(), "real"));
    // Here p/kIdA lies directly in the home, with no sessions folder above it.
    EXPECT_FALSE(transcript::grok_session_dir_exists(outside.path(), kIdA));
}
