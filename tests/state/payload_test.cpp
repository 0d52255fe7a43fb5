// The payload's reading rules, checks, canonical text and checkpoint.
#include <gtest/gtest.h>

#include "base/fnv.h"

#include <filesystem>
#include <functional>

#include "../secure_fs/temp_tree.h"
#include "base/strict_json.h"
#include "base/utf8.h"
#include "state/payload.h"

namespace {

using Json = strict_json::Json;

// A payload with one of every field, edited per case.
const char* kBase = R"({"version":1,"savedAt":1712345678901,"projects":["/home/u/p","/home/u/q"],
"activeProject":"/home/u/p","tabs":[{"path":"/home/u/p/a.rs","draft":"fn main() {}\n"},
{"path":"/home/u/p/b.rs","draft":null}],"activeTab":"/home/u/p/a.rs","sessions":[{"projectRoot":"/home/u/p",
"name":"Terminal 1","cwd":"/home/u/p","agent":"claude","agentSessionId":"123e4567-e89b-12d3-a456-426614174000",
"history":"$ ls\r\n","active":true}],"layout":{"sidebarWidth":280.5,"termHeight":248,"termVisible":true,
"editorCollapsed":false}})";

// Parses the text anew on each call, so an edit made for one case cannot leak into the next.
Json base_payload() { return Json::parse(kBase); }

// Applies the edit to a fresh tree and writes it out as compact JSON. An edit that does nothing
// gives the base payload without its line breaks.
std::string edited(const std::function<void(Json&)>& edit) {
    Json j = base_payload();
    edit(j);
    return j.dump();
}

// The text with the first `from` replaced by `to` (for edits a tree cannot express).
std::string replaced(std::string text, std::string_view from, std::string_view to) {
    // Only the first match is replaced. The callers pass dumped text, which has no white space
    // between tokens, so their patterns have none either.
    size_t at = text.find(from);
    // A pattern that no longer matches must stop the test, or the case would go on with unedited
    // text and check something else.
    if (at == std::string::npos) throw std::logic_error("no " + std::string(from));
    return text.replace(at, from.size(), to);
}

// What a save answers for the payload as received: "" when it is accepted.
std::string save_check(std::string_view text) {
    // Both stages answer with the same kind of code: reading the text comes first, and the checks
    // on the records run only if that succeeds.
    auto state = state::parse_session_payload(text);
    if (!state) return state.error();
    // The strict check refuses an over-long history, where migration shortens it.
    auto checked = state::validate_stored_state(*state, state::Check::strict);
    return checked ? "" : checked.error();
}

// The base's project first, so its references stay valid.
Json projects(size_t n) {
    Json a = Json::array({"/home/u/p"});
    // Counting starts at 1 because the base's project already fills the first place, so
    // projects(32) has exactly 32 different entries.
    for (size_t i = 1; i < n; ++i) a.push_back("/p" + std::to_string(i));
    return a;
}

// None of these paths is the base's active tab, so a case that uses them must also clear
// activeTab, or it would be refused for that and not for the number of tabs.
Json tabs(size_t n) {
    Json a = Json::array();
    for (size_t i = 0; i < n; ++i) a.push_back({{"path", "/home/u/p/f" + std::to_string(i)}, {"draft", nullptr}});
    return a;
}

// Each session belongs to the base's first project and leaves out the active flag, which may be
// missing, so the count is the one thing that can fail.
Json sessions(size_t n) {
    Json a = Json::array();
    for (size_t i = 0; i < n; ++i)
        a.push_back({{"projectRoot", "/home/u/p"}, {"name", "t" + std::to_string(i)}, {"history", ""}});
    return a;
}

// The leading slash is part of the length: long_path(4096) is a slash and 4095 letters. The
// argument must be at least 1, since 0 would wrap around in the subtraction.
std::string long_path(size_t bytes) { return "/" + std::string(bytes - 1, 'p'); }

// The base of the first tab's draft, in the key order the page writes it.
Json disk_base() {
    Json base = Json::object();
    // This equals the length of the base draft, 12 characters and a line break, but the two need
    // not agree: a base of 12 MiB is accepted beside the same short draft.
    base["size"] = 13;
    base["mtime"] = 1712345678000;
    base["digest"] = "0123456789abcdef";
    return base;
}

// Takes away one required key and leaves the others valid, so a refusal can be put down to the
// missing one.
Json disk_base_without(const char* key) {
    Json base = disk_base();
    base.erase(key);
    return base;
}

// One row of the table: the payload exactly as a save receives it and the answer expected for it.
struct Case {
    std::string name;
    std::string text;
    std::string code;  // "" for accepted
};

// Builds the rows in two ways. Most edit the parsed tree; those about spelling replace raw text,
// because a tree cannot hold a repeated key, and numbers such as 1e0, -0 or one past 64 bits would
// not survive parsing and writing as they were typed.
std::vector<Case> cases() {
    const std::string b = Json::parse(kBase).dump();
    const std::string invalid = "invalid-session";
    // The pointer form creates a key that is not there yet, which is how the rows add a base or a
    // conflict mark to a tab that has none. The captured references are sound because the edit
    // runs before the lambda returns.
    auto set = [](const char* pointer, Json value) {
        return edited([&](Json& j) { j[Json::json_pointer(pointer)] = value; });
    };
    // Removes keys of the root only; rows about nested keys erase them in their own edit.
    auto drop = [](const char* key) { return edited([&](Json& j) { j.erase(key); }); };
    // The first tab's base with one field set.
    auto base_set = [](const char* key, Json value) {
        // A complete valid base is put in first and then one key is overwritten, so the value
        // under test is the only thing that can be refused.
        return edited([&](Json& j) {
            j["tabs"][0]["base"] = disk_base();
            j["tabs"][0]["base"][key] = value;
        });
    };
    // Changes the base's only session, which has an agent and a session id. That is why setting
    // the agent to null alone leaves an id without an agent, which is refused.
    auto session_set = [](const char* key, Json value) {
        return edited([&](Json& j) { j["sessions"][0][key] = value; });
    };
    // The loop adds two bytes at a time and ends at exactly 256, which is 128 characters. One more
    // byte makes the refused name of 257, so the limit counts bytes and not characters.
    std::string two_byte_name;
    while (two_byte_name.size() < 256) two_byte_name += "é";
    // The first row shows that the untouched base is accepted, so a later refusal comes from that
    // row's own edit. Limits are tested in pairs, the last accepted value and the first refused
    // one, such as 32 and 33 projects. The version 4294967297 is 2^32 + 1, which would pass as 1
    // if it were cut to 32 bits. An optional key may be missing without being allowed to be null:
    // this holds for layout, active and conflict, while the keys inside layout may be null.
    return {
        {"the base payload", b, ""},
        // Reading
        {"empty text", "", invalid},
        {"not an object", "[]", invalid},
        {"trailing text", b + " x", invalid},
        {"a second value", b + "{}", invalid},
        {"trailing white space", b + " \t\r\n", ""},
        {"byte-order mark", "\xEF\xBB\xBF" + b, invalid},
        {"duplicate key in the root", replaced(b, R"("version":1,)", R"("version":1,"version":1,)"), invalid},
        {"duplicate key in a tab", replaced(b, R"("draft":null)", R"("draft":null,"draft":null)"), invalid},
        {"duplicate key in a session", replaced(b, R"("active":true)", R"("active":true,"active":true)"), invalid},
        {"duplicate key in the layout", replaced(b, R"("termVisible":true)", R"("termVisible":true,"termVisible":true)"), invalid},
        {"duplicate key in an unknown value", replaced(b, "{", R"({"extra":{"k":1,"k":2},)"), invalid},
        {"unknown keys everywhere", edited([](Json& j) {
             // Unknown keys are accepted at all four levels, whatever their value. A repeated key
             // inside an unknown value is still refused, as a row above shows.
             j["extra"] = {{"any", {1, 2}}};
             j["tabs"][0]["cursor"] = 5;
             j["sessions"][0]["pid"] = 42;
             j["layout"]["zoom"] = 2;
         }), ""},
        {"version 2", set("/version", 2), invalid},
        {"version 0", set("/version", 0), invalid},
        {"version as 1.0", replaced(b, R"("version":1,)", R"("version":1.0,)"), invalid},
        {"version as 1e0", replaced(b, R"("version":1,)", R"("version":1e0,)"), invalid},
        {"version as text", set("/version", "1"), invalid},
        {"version past 32 bits", set("/version", 4294967297ull), invalid},
        {"savedAt negative", set("/savedAt", -1), invalid},
        {"savedAt negative zero", replaced(b, R"("savedAt":1712345678901)", R"("savedAt":-0)"), invalid},
        {"savedAt fractional", set("/savedAt", 1.5), invalid},
        {"savedAt with exponent", replaced(b, R"("savedAt":1712345678901)", R"("savedAt":1e3)"), invalid},
        {"savedAt past 64 bits", replaced(b, R"("savedAt":1712345678901)", R"("savedAt":18446744073709551616)"), invalid},
        {"savedAt at 64 bits", replaced(b, R"("savedAt":1712345678901)", R"("savedAt":18446744073709551615)"), ""},
        {"no version", drop("version"), invalid},
        {"no savedAt", drop("savedAt"), invalid},
        {"no projects", drop("projects"), invalid},
        {"no tabs", drop("tabs"), invalid},
        {"no sessions", drop("sessions"), invalid},
        {"no layout", drop("layout"), ""},
        {"no activeProject", drop("activeProject"), ""},
        {"projects null", set("/projects", nullptr), invalid},
        {"project not a string", set("/projects/1", 7), invalid},
        {"tabs not an array", set("/tabs", Json::object()), invalid},
        {"tab not an object", set("/tabs/0", "a.rs"), invalid},
        {"tab without path", edited([](Json& j) { j["tabs"][1].erase("path"); }), invalid},
        {"draft not a string", set("/tabs/0/draft", 5), invalid},
        {"layout null", set("/layout", nullptr), invalid},
        {"layout an array", set("/layout", Json::array()), invalid},
        {"layout number as text", set("/layout/sidebarWidth", "280"), invalid},
        {"layout flag as number", set("/layout/termVisible", 1), invalid},
        {"layout keys null", set("/layout", {{"sidebarWidth", nullptr}, {"termVisible", nullptr}}), ""},
        {"session without projectRoot", edited([](Json& j) { j["sessions"][0].erase("projectRoot"); }), invalid},
        {"session without name", edited([](Json& j) { j["sessions"][0].erase("name"); }), invalid},
        {"session without history", edited([](Json& j) { j["sessions"][0].erase("history"); }), invalid},
        {"session without active", edited([](Json& j) { j["sessions"][0].erase("active"); }), ""},
        {"active null", session_set("active", nullptr), invalid},
        {"active as text", session_set("active", "true"), invalid},
        {"cwd not a string", session_set("cwd", 5), invalid},
        {"history null", session_set("history", nullptr), invalid},
        // Limits
        {"32 projects", set("/projects", projects(32)), ""},
        {"33 projects", set("/projects", projects(33)), invalid},
        {"40 tabs", edited([](Json& j) { j["tabs"] = tabs(40); j["activeTab"] = nullptr; }), ""},
        {"41 tabs", edited([](Json& j) { j["tabs"] = tabs(41); j["activeTab"] = nullptr; }), invalid},
        {"64 sessions", set("/sessions", sessions(64)), ""},
        {"65 sessions", set("/sessions", sessions(65)), invalid},
        {"path of 4096 bytes", set("/projects/1", long_path(4096)), ""},
        {"path of 4097 bytes", set("/projects/1", long_path(4097)), invalid},
        {"relative project", set("/projects/1", "home/u/q"), invalid},
        {"empty project", set("/projects/1", ""), invalid},
        {"relative tab path", edited([](Json& j) { j["tabs"][1]["path"] = "b.rs"; }), invalid},
        {"tab path of 4097 bytes", set("/tabs/1/path", long_path(4097)), invalid},
        {"activeProject not listed", set("/activeProject", "/home/u/r"), invalid},
        {"activeTab names no tab", set("/activeTab", "/home/u/p/c.rs"), invalid},
        {"relative cwd", session_set("cwd", "src"), invalid},
        {"cwd of 4097 bytes", session_set("cwd", long_path(4097)), invalid},
        {"projectRoot not listed", session_set("projectRoot", "/home/u/r"), invalid},
        {"sessions without projects", edited([](Json& j) {
             // With no project listed, the remaining session's root has nothing to refer to, and
             // that is the rule under test.
             j["projects"] = Json::array();
             // Cleared as well, since an active project missing from the list would be refused by
             // itself and hide the rule about sessions.
             j["activeProject"] = nullptr;
         }), invalid},
        {"draft of 12 MiB", set("/tabs/0/draft", std::string(12'582'912, 'd')), ""},
        {"draft over 12 MiB", set("/tabs/0/draft", std::string(12'582'913, 'd')), invalid},
        {"empty session name", session_set("name", ""), invalid},
        {"name of 256 two-byte bytes", session_set("name", two_byte_name), ""},
        {"name of 257 bytes", session_set("name", two_byte_name + "x"), invalid},
        {"history of 240000 bytes", session_set("history", std::string(240'000, 'h')), ""},
        {"history of 240001 bytes", session_set("history", std::string(240'001, 'h')), invalid},
        {"sidebarWidth 120", set("/layout/sidebarWidth", 120), ""},
        {"sidebarWidth 800", set("/layout/sidebarWidth", 800.0), ""},
        {"sidebarWidth 119.9", set("/layout/sidebarWidth", 119.9), invalid},
        {"sidebarWidth 800.01", set("/layout/sidebarWidth", 800.01), invalid},
        {"termHeight 80", set("/layout/termHeight", 80), ""},
        {"termHeight 1200", set("/layout/termHeight", 1200), ""},
        {"termHeight 79.99", set("/layout/termHeight", 79.99), invalid},
        {"termHeight 1200.5", set("/layout/termHeight", 1200.5), invalid},
        {"termHeight too large for a double", replaced(b, R"("termHeight":248)", R"("termHeight":1e400)"), invalid},
        // Agents
        {"agent codex", session_set("agent", "codex"), ""},
        {"agent grok", session_set("agent", "grok"), ""},
        {"agent Claude", session_set("agent", "Claude"), invalid},
        {"agent unknown", session_set("agent", "gemini"), invalid},
        {"agent not a string", session_set("agent", 1), invalid},
        {"session id without agent", session_set("agent", nullptr), invalid},
        {"upper-case session id", session_set("agentSessionId", "123E4567-E89B-12D3-A456-426614174000"), ""},
        {"session id in braces", session_set("agentSessionId", "{123e4567-e89b-12d3-a456-426614174000}"), invalid},
        {"session id without dashes", session_set("agentSessionId", "123e4567e89b12d3a456426614174000"), invalid},
        {"session id with a non-hex digit", session_set("agentSessionId", "123e4567-e89b-12d3-a456-42661417400g"), invalid},
        {"session id with a dash moved", session_set("agentSessionId", "123e456-7e89b-12d3-a456-426614174000"), invalid},
        {"session id one short", session_set("agentSessionId", "123e4567-e89b-12d3-a456-42661417400"), invalid},
        {"agent without session id", session_set("agentSessionId", nullptr), ""},
        // A draft's base: the disk text it was based on, and whether it left in conflict.
        {"a draft with its base", set("/tabs/0/base", disk_base()), ""},
        {"base null", set("/tabs/0/base", nullptr), ""},
        // A tab whose draft the store keeps arrives without it, its base still sent.
        {"base on a tab without a draft", set("/tabs/1/base", disk_base()), ""},
        {"conflict", set("/tabs/0/conflict", true), ""},
        {"conflict false", set("/tabs/0/conflict", false), ""},
        {"conflict null", set("/tabs/0/conflict", nullptr), invalid},
        {"conflict as text", set("/tabs/0/conflict", "true"), invalid},
        {"base not an object", set("/tabs/0/base", "0123456789abcdef"), invalid},
        {"base an array", set("/tabs/0/base", Json::array({13, 0, "0123456789abcdef"})), invalid},
        {"base without size", set("/tabs/0/base", disk_base_without("size")), invalid},
        {"base without mtime", set("/tabs/0/base", disk_base_without("mtime")), invalid},
        {"base without digest", set("/tabs/0/base", disk_base_without("digest")), invalid},
        {"base with an unknown key", base_set("ctime", 5), ""},
        {"duplicate key in a base", replaced(set("/tabs/0/base", disk_base()), R"("size":13)", R"("size":13,"size":13)"), invalid},
        {"base size of 12 MiB", base_set("size", 12'582'912), ""},
        {"base size over 12 MiB", base_set("size", 12'582'913), invalid},
        {"base size negative", base_set("size", -1), invalid},
        {"base size fractional", base_set("size", 13.5), invalid},
        {"base mtime 0", base_set("mtime", 0), ""},
        {"base mtime at 2^53 - 1", base_set("mtime", 9'007'199'254'740'991ull), ""},
        {"base mtime at 2^53", base_set("mtime", 9'007'199'254'740'992ull), invalid},
        {"base mtime negative", base_set("mtime", -1712345678000), invalid},
        {"base mtime as text", base_set("mtime", "1712345678000"), invalid},
        {"base mtime with exponent", replaced(set("/tabs/0/base", disk_base()), R"("mtime":1712345678000)", R"("mtime":1.712345678e12)"), invalid},
        {"digest of 15 digits", base_set("digest", "0123456789abcde"), invalid},
        {"digest of 17 digits", base_set("digest", "0123456789abcdef0"), invalid},
        {"digest in upper case", base_set("digest", "0123456789ABCDEF"), invalid},
        {"digest with a non-hex digit", base_set("digest", "0123456789abcdeg"), invalid},
        {"digest as a number", base_set("digest", 1234567890123456), invalid},
    };
}

}  // namespace

// Runs every row through both entry points, the strict save and the migration, so the two cannot
// drift apart on what they accept.
TEST(SessionPayload, EveryRuleWithItsCode) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(save_check(c.text), c.code);
        // Migration refuses the same payloads (none here has an over-long history but one).
        if (c.name != "history of 240001 bytes") {
            // Compares only whether the payload is accepted, not the code. The skipped row is the
            // one where the two differ by design: migration shortens that history and succeeds.
            EXPECT_EQ(state::migrate_session_payload(c.text).ok(), c.code.empty());
        }
    }
}

TEST(SessionPayload, SizeIsDecidedBeforeReading) {
    std::string exact = Json::parse(kBase).dump();
    // Pads the valid object with spaces up to the limit, which tests the size alone without
    // changing what is read.
    exact.resize(state::kMaxPayloadBytes, ' ');  // white space after the object is allowed
    EXPECT_EQ(save_check(exact), "");
    // One more space is still valid JSON, so only its size can cause the refusal.
    EXPECT_EQ(save_check(exact + " "), "session-too-large");
    // This text is not JSON. If it were parsed first the answer would be invalid-session, so the
    // size code shows that the length is checked before any reading.
    EXPECT_EQ(save_check(std::string(state::kMaxPayloadBytes + 1, 'x')), "session-too-large");
    EXPECT_EQ(state::migrate_session_payload(exact + " ").error(), "session-too-large");
}

namespace {

// FNV-1a 64 written out here, apart from the code under test.
uint64_t reference_fnv1a(std::string_view bytes) {
    // The hash starts from the 64-bit offset basis. With no bytes the loop does not run and this
    // value is the result, which the test below gives in hexadecimal.
    uint64_t h = 14695981039346656037ull;
    // The bytes are taken as unsigned. Where plain char is signed, a byte such as FF would be
    // sign-extended to 64 bits and change the upper part of the hash.
    for (unsigned char c : bytes) {
        // The byte is mixed in before the multiplication; the other order would be FNV-1, which
        // gives different values.
        h ^= c;
        // The product is meant to overflow: unsigned arithmetic keeps it modulo 2^64.
        h *= 1099511628211ull;
    }
    return h;
}

std::string reference_checkpoint(std::string_view text) {
    // The longest result fits: three characters of prefix, up to 16 digits of length, a dash, 16
    // digits of hash and the final zero make 37.
    char buf[64];
    // The length is written in hexadecimal without padding and the hash padded to 16 digits. The
    // cast is needed because uint64_t is not unsigned long long on every platform, and the format
    // requires exactly that type.
    std::snprintf(buf, sizeof buf, "v1-%zx-%016llx", text.size(),
                  static_cast<unsigned long long>(reference_fnv1a(text)));
    return buf;
}

// Removes one line break at most, the one that ends a fixture file. A second one would stay and
// make the comparison fail.
std::string without_final_newline(std::string s) {
    if (s.ends_with('\n')) s.pop_back();
    return s;
}

}  // namespace

TEST(SessionPayload, Fnv1aAndCheckpointForm) {
    EXPECT_EQ(base::fnv1a_64(""), 0xcbf29ce484222325ull);
    EXPECT_EQ(base::fnv1a_64("a"), 0xaf63dc4c8601ec8cull);
    // Ties the reference to a value already fixed above, so the comparisons below do not rest on
    // two implementations that could share a mistake.
    EXPECT_EQ(base::fnv1a_64("a"), reference_fnv1a("a"));
    for (std::string_view text : {"", "a", "foobar", "{\"version\":1}", "\xff\x00\x80"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(state::session_checkpoint(text), reference_checkpoint(text));
    }
    // Length without leading zeros, hash always 16 digits.
    EXPECT_EQ(state::session_checkpoint(""), "v1-0-cbf29ce484222325");
}

// Fixture folders: payload.json as received, canonical.json (its canonical text; a final line
// break is not part of it) and checkpoint.txt (computed apart from this code).
TEST(SessionPayload, GoldenCanonicalTexts) {
    const std::string root = std::string(KIVO_FIXTURES) + "/state/canonical";
    int seen = 0;
    // The folders come in no fixed order, so the trace names the folder and not a position.
    for (const auto& entry : std::filesystem::directory_iterator(root)) {
        const std::string dir = entry.path().string();
        SCOPED_TRACE(dir);
        ++seen;
        std::string payload = secure_fs_test::read_file(dir + "/payload.json");
        std::string expected = without_final_newline(secure_fs_test::read_file(dir + "/canonical.json"));
        std::string checkpoint = without_final_newline(secure_fs_test::read_file(dir + "/checkpoint.txt"));
        // Migration is used here because it returns the canonical text itself.
        auto text = state::migrate_session_payload(payload);
        ASSERT_TRUE(text) << text.error();
        EXPECT_EQ(*text, expected);
        // The stored checkpoint is compared with the code under test and then with the reference,
        // so a failure of only one tells which side is wrong.
        EXPECT_EQ(state::session_checkpoint(*text), checkpoint);
        EXPECT_EQ(reference_checkpoint(*text), checkpoint);
        // The checkpoint must also come out the same when it is made from the parsed records and
        // not from the text.
        auto parsed = state::parse_session_payload(payload);
        ASSERT_TRUE(parsed);
        EXPECT_EQ(*state::state_checkpoint(*parsed), checkpoint);
        // The canonical text is a fixed point.
        EXPECT_EQ(*state::migrate_session_payload(*text), *text);
    }
    // Without this count an empty fixture folder would pass, since the loop would check nothing. A
    // new fixture needs the number raised.
    EXPECT_EQ(seen, 3);
    // The length part is hexadecimal: 71 means a canonical text of 113 bytes.
    EXPECT_EQ(without_final_newline(secure_fs_test::read_file(root + "/smallest/checkpoint.txt")),
              "v1-71-01d6f5a0c92efe2b");
}

// A draft's base and conflict mark are kept in a fixed form; a tab without them is written as
// before they existed, so a session stored earlier keeps its text and its checkpoint.
TEST(SessionPayload, DraftBaseInTheCanonicalText) {
    // Each row edits the first tab and gives its whole expected text, so key order and left-out
    // keys are checked together.
    struct Row {
        const char* name;
        std::function<void(Json&)> edit;
        const char* tab;  // the first tab as the canonical text has it
    } rows[] = {
        {"neither", [](Json&) {}, R"({"path":"/home/u/p/a.rs","draft":"fn main() {}\n"})"},
        {"a base, keys in another order, an unknown key dropped",
         [](Json& j) { j["tabs"][0]["base"] = {{"digest", "00ff00ff00ff00ff"}, {"ino", 7}, {"mtime", 5}, {"size", 13}}; },
         R"({"path":"/home/u/p/a.rs","draft":"fn main() {}\n","base":{"size":13,"mtime":5,"digest":"00ff00ff00ff00ff"}})"},
        {"a base and a conflict, given before the path",
         [](Json& j) {
             // The tab is built from scratch with its keys in reverse, to show that the canonical
             // order does not depend on the order received.
             Json tab = Json::object();
             tab["conflict"] = true;
             tab["base"] = disk_base();
             tab["draft"] = "x";
             tab["path"] = "/home/u/p/a.rs";
             j["tabs"][0] = tab;
         },
         R"({"path":"/home/u/p/a.rs","draft":"x","base":{"size":13,"mtime":1712345678000,"digest":"0123456789abcdef"},"conflict":true})"},
        {"conflict false and base null are not written",
         [](Json& j) {
             // Both values are accepted on input but mean the same as a missing key, so writing
             // them would give one state two texts and two checkpoints.
             j["tabs"][0]["conflict"] = false;
             j["tabs"][0]["base"] = nullptr;
         },
         R"({"path":"/home/u/p/a.rs","draft":"fn main() {}\n"})"},
        {"a conflict without a base", [](Json& j) { j["tabs"][0]["conflict"] = true; },
         R"({"path":"/home/u/p/a.rs","draft":"fn main() {}\n","conflict":true})"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        auto canonical = state::migrate_session_payload(edited(r.edit));
        ASSERT_TRUE(canonical) << canonical.error();
        // The pattern runs from the start of the tab list to the beginning of the second tab. The
        // first tab must therefore match completely, and an extra key after the expected ones
        // would break the match.
        EXPECT_NE(canonical->find(std::string(R"("tabs":[)") + r.tab + R"(,{"path":"/home/u/p/b.rs")"), std::string::npos)
            << *canonical;
        // A fixed point, read back to the same records.
        EXPECT_EQ(*state::migrate_session_payload(*canonical), *canonical);
        auto back = state::parse_session_payload(*canonical);
        ASSERT_TRUE(back);
        // Hashing the records read back must give the checkpoint of the text itself, so a base or
        // conflict mark lost while reading would show here.
        EXPECT_EQ(*state::state_checkpoint(*back), state::session_checkpoint(*canonical));
    }
}

// However a width is spelled, the canonical text has the shortest decimal form that reads back as
// the same double, with .0 added to whole numbers: 2.48e2, 248 and 248.0 all become 248.0, so
// equal layouts give equal checkpoints.
TEST(SessionPayload, LayoutNumbersInShortestForm) {
    struct Row {
        const char* written;
        const char* canonical;
    } rows[] = {
        {"248", "248.0"},         {"248.0", "248.0"},    {"2.48e2", "248.0"}, {"280.5", "280.5"},
        {"280.50", "280.5"},      {"120", "120.0"},      {"799.9999999999999", "799.9999999999999"},
        {"333.33333333333333333", "333.3333333333333"}, {"1.2E2", "120.0"}, {"0.12e3", "120.0"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.written);
        // The number is put in as raw text, because a tree would already have turned it into a
        // double and lost the spelling under test.
        std::string text = replaced(Json::parse(kBase).dump(), "280.5", r.written);
        auto canonical = state::migrate_session_payload(text);
        ASSERT_TRUE(canonical) << canonical.error();
        // The comma ends the number in the pattern, so 248.0 cannot match just the beginning of a
        // longer value.
        EXPECT_NE(canonical->find(std::string("\"sidebarWidth\":") + r.canonical + ","), std::string::npos)
            << *canonical;
    }
}

// Puts every control character into one history and checks that only what JSON requires is
// escaped.
TEST(SessionPayload, ControlCharactersEscapedMinimally) {
    std::string all;
    // Starts at 1 because the zero byte is added separately below.
    for (int c = 1; c < 0x20; ++c) all += static_cast<char>(c);
    // The quote and backslash need escaping; the slash, the delete character and the accented
    // letter must come through unchanged.
    all += "\"\\/\x7f é";
    Json j = base_payload();
    // Made by count, since a string built from a plain literal would end at the zero byte.
    j["sessions"][0]["history"] = std::string(1, '\0') + all;
    auto canonical = state::migrate_session_payload(j.dump());
    ASSERT_TRUE(canonical);
    EXPECT_NE(canonical->find(
                  R"("history":"\u0000\u0001\u0002\u0003\u0004\u0005\u0006\u0007\b\t\n\u000b\f\r\u000e\u000f)"
                  R"(\u0010\u0011\u0012\u0013\u0014\u0015\u0016\u0017\u0018\u0019\u001a\u001b\u001c\u001d\u001e)"
                  R"(\u001f\"\\/)" "\x7f é\""),
              std::string::npos)
        << *canonical;
}

// Migration keeps the end of a history, up to 240,000 bytes, and never starts in the middle of a
// character, even if that leaves less than the limit.
TEST(SessionPayload, MigrationCutsHistoriesAtCharacterBoundaries) {
    struct Row {
        const char* name;
        std::string history;
        std::string kept;
    };
    // Exactly as long as the limit, so whatever a row puts in front of it has to be cut.
    std::string tail(240'000, 't');
    // In the third row two bytes and 239,999 make 240,001. Dropping one byte would leave the
    // second half of the letter at the front, so that goes too and 239,999 remain. In the fourth
    // row the byte dropped is the x, the letter stays whole and the result has the full 240,000
    // bytes.
    std::vector<Row> rows = {
        {"one byte over", "x" + tail, tail},
        {"300,000 bytes", std::string(60'000, 'y') + tail, tail},
        // The cut point falls on the second byte of "é": the tail starts at the next character.
        {"inside a two-byte character", "\xC3\xA9" + std::string(239'999, 't'), std::string(239'999, 't')},
        {"at a character start", "x\xC3\xA9" + std::string(239'998, 't'), "\xC3\xA9" + std::string(239'998, 't')},
        {"within the limit", tail, tail},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Json j = base_payload();
        j["sessions"][0]["history"] = r.history;
        auto canonical = state::migrate_session_payload(j.dump());
        ASSERT_TRUE(canonical) << canonical.error();
        // The history is compared after reading the text back, so the escaping in the canonical
        // text plays no part.
        auto back = state::parse_session_payload(*canonical);
        ASSERT_TRUE(back);
        EXPECT_EQ(back->sessions[0].history, r.kept);
        // Half a character at the cut would make the text invalid UTF-8.
        EXPECT_TRUE(base::valid_utf8(back->sessions[0].history));
    }
}

// A session counts as meaningful when it has at least one terminal session or one draft that is
// not null. An empty draft counts, since it is an edit that emptied the file, while tabs without
// drafts do not.
TEST(SessionPayload, MeaningfulSessions) {
    struct Row {
        const char* name;
        std::function<void(Json&)> edit;
        bool meaningful;
    } rows[] = {
        {"a session and a draft", [](Json&) {}, true},
        {"a session only", [](Json& j) { j["tabs"] = Json::array(); j["activeTab"] = nullptr; }, true},
        {"an empty draft only", [](Json& j) { j["sessions"] = Json::array(); j["tabs"][0]["draft"] = ""; }, true},
        {"clean tabs only", [](Json& j) { j["sessions"] = Json::array(); j["tabs"][0]["draft"] = nullptr; }, false},
        {"nothing", [](Json& j) {
             // Takes away both things that could count, and clears the active tab because no tab
             // is left for it to name.
             j["sessions"] = Json::array();
             j["tabs"] = Json::array();
             j["activeTab"] = nullptr;
         }, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Only the reading step runs here; the question is answered from the parsed records
        // without the strict checks.
        auto s = state::parse_session_payload(edited(r.edit));
        ASSERT_TRUE(s);
        EXPECT_EQ(state::is_meaningful(*s), r.meaningful);
    }
}
