// Pending agent recovery on real files: applied once and archived, refused plans left in place.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "state/recovery.h"
#include "store_helpers.h"

namespace state_test {
namespace {

// Both ids are well-formed lower-case UUIDs that differ in their first digit, so swapping one for
// the other in a plan tests a different id rather than a malformed one.
const char* kId = "123e4567-e89b-12d3-a456-426614174000";
const char* kOtherId = "223e4567-e89b-12d3-a456-426614174000";

// A stored session with `n` terminals "t0".."t<n-1>" in /home/u/p, none with an agent, and
// optionally one with claude and kId.
std::string stored(size_t n, bool with_agent = false) {
    Json j = Json::parse(payload(false, 1));
    // Additions must name a project the session already lists. Adding /home/u/q gives the tests a
    // second valid root, while /home/u/r stays unlisted and serves as the unknown project.
    j["projects"].push_back("/home/u/q");
    for (size_t i = 0; i < n; ++i)
        j["sessions"].push_back({{"projectRoot", "/home/u/p"}, {"name", "t" + std::to_string(i)}, {"history", "h"}});
    // The agent session goes in after the plain terminals, so stored(0, true) holds exactly this
    // one session and leaves sessions[0] as the agent.
    if (with_agent)
        j["sessions"].push_back({{"projectRoot", "/home/u/p"}, {"name", "agent"}, {"agent", "claude"},
                                 {"agentSessionId", kId}, {"history", ""}});
    return j.dump();
}

// Two terminals of one project under the same name (the store accepts that).
std::string stored_twice_named() {
    Json j = Json::parse(stored(1));
    // The copy has the same projectRoot and name, so an assignment for "t0" finds two candidates
    // and is refused as ambiguous instead of going to the first.
    j["sessions"].push_back(j["sessions"][0]);
    return j.dump();
}

Json assignment(const std::string& name, const std::string& agent = "claude", const std::string& id = kId) {
    return {{"projectRoot", "/home/u/p"}, {"name", name}, {"agent", agent}, {"agentSessionId", id}};
}

// The cwd key is left out because it is optional. Tests that need a cwd, a null cwd or another
// agent build the object by hand.
Json addition(const std::string& name, const std::string& id, const std::string& root = "/home/u/p") {
    return {{"projectRoot", root}, {"name", name}, {"agent", "codex"}, {"agentSessionId", id}};
}

// Both lists are written even when empty, so plans with a missing or null list have to be spelled
// out as raw text.
std::string plan(Json assignments, Json additions = Json::array(), int version = 1) {
    return Json{{"version", version}, {"assignments", assignments}, {"additions", additions}}.dump();
}

// Pads the number to twelve hex digits, giving distinct valid UUIDs: nth_id(100) ends in
// 000000000064. The 24-character prefix, 12 digits and terminator need 37 bytes, which fits the
// buffer.
std::string nth_id(size_t i) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "00000000-0000-0000-0000-%012zx", i);
    return buf;
}

// Pairs the result of the first load with the session file's text as that load left it, so a test
// can later compare a second load against it.
struct Loaded {
    base::Result<std::string> answer;
    std::string current_before;
};

// Stores `session`, leaves `pending`, loads once.
Loaded load_with(StateDir& d, const std::string& session, const std::string& pending) {
    // Both copies start with the same text, so any later difference shows which of the two the
    // recovery wrote.
    write_file(d.paths.current, session, 0600);
    write_file(d.paths.last_good, session, 0600);
    write_file(d.paths.pending, pending, 0600);
    // Members of a braced initializer are evaluated left to right, so the file is read after the
    // load has finished. Swapping them would capture the text from before recovery.
    return {state::load_session_from_paths(d.paths), read_file(d.paths.current)};
}

TEST(AgentRecovery, NoPendingPlanChangesNothing) {
    StateDir d;
    write_file(d.paths.current, stored(1), 0600);
    // The answer is in canonical form while the file keeps its original bytes, which is why the
    // two checks expect different text.
    EXPECT_EQ(*state::load_session_from_paths(d.paths), canonical(stored(1)));
    EXPECT_EQ(read_file(d.paths.current), stored(1));
    EXPECT_FALSE(exists_no_follow(d.paths.applied));
}

TEST(AgentRecovery, AnEmptyPlanIsArchivedWithoutWriting) {
    StateDir d;
    // Both lists may be absent. A plan with a version alone is valid, changes nothing and still
    // counts as applied.
    auto loaded = load_with(d, stored(1), R"({"version":1})");
    ASSERT_TRUE(loaded.answer) << loaded.answer.error();
    EXPECT_EQ(*loaded.answer, canonical(stored(1)));
    EXPECT_EQ(read_file(d.paths.current), stored(1));  // not rewritten
    EXPECT_FALSE(exists_no_follow(d.paths.pending));
    EXPECT_EQ(read_file(d.paths.applied), R"({"version":1})");
}

TEST(AgentRecovery, AssignmentAndAdditionAreAppliedOnceAndAudited) {
    StateDir d;
    // One assignment and one addition in the same plan. The addition also carries an unknown key,
    // "note", which must not cause a refusal.
    const std::string p = plan(Json::array({assignment("t0")}),
                               Json::array({{{"projectRoot", "/home/u/q"}, {"name", "resumed"}, {"cwd", "/home/u/q/src"},
                                             {"agent", "grok"}, {"agentSessionId", kOtherId}, {"note", "ignored"}}}));
    // An archive from an earlier recovery must be replaced, not block the new one; the check on
    // the applied file below expects the new plan's text.
    write_file(d.paths.applied, "an earlier plan", 0600);
    auto loaded = load_with(d, stored(2), p);
    ASSERT_TRUE(loaded.answer) << loaded.answer.error();
    auto state = state::parse_session_payload(*loaded.answer);
    ASSERT_TRUE(state);
    ASSERT_EQ(state->sessions.size(), 3u);
    EXPECT_EQ(state->sessions[0].agent, "claude");
    EXPECT_EQ(state->sessions[0].agent_session_id, kId);
    // Assigning an agent keeps the terminal's existing history, and t1, which the plan does not
    // mention, stays without an agent.
    EXPECT_EQ(state->sessions[0].history, "h");
    EXPECT_EQ(state->sessions[1].agent, std::nullopt);
    const state::StoredSession& added = state->sessions[2];
    EXPECT_EQ(added.project_root, "/home/u/q");
    EXPECT_EQ(added.name, "resumed");
    EXPECT_EQ(added.cwd, "/home/u/q/src");
    EXPECT_EQ(added.agent, "grok");
    // An added session starts with empty history and inactive, since the plan supplies neither.
    EXPECT_EQ(added.history, "");
    EXPECT_FALSE(added.active);

    // Written to the session file (0600, matching a checkpoint of the answer), archived, and the
    // last-good copy left as it was.
    EXPECT_EQ(read_file(d.paths.current), *loaded.answer);
    EXPECT_EQ(mode_of(d.paths.current), 0600u);
    EXPECT_TRUE(state::verify_session_checkpoint_path(d.paths.current, state::session_checkpoint(*loaded.answer)));
    EXPECT_EQ(read_file(d.paths.last_good), stored(2));
    EXPECT_FALSE(exists_no_follow(d.paths.pending));
    EXPECT_EQ(read_file(d.paths.applied), p);

    // The next load finds no plan and answers the same text.
    EXPECT_EQ(*state::load_session_from_paths(d.paths), *loaded.answer);
}

TEST(AgentRecovery, PlanOutcomes) {
    // Despite its name this holds 40 assignments; the 24 additions below bring the plan to 64
    // entries. Ids 0 to 39 and 100 to 123 do not overlap, so no entry is taken for a duplicate of
    // another.
    Json sixty_four = Json::array();
    for (size_t i = 0; i < 40; ++i) sixty_four.push_back(assignment("t" + std::to_string(i), "claude", nth_id(i)));
    Json adds = Json::array();
    for (size_t i = 0; i < 24; ++i) adds.push_back(addition("n" + std::to_string(i), nth_id(100 + i)));
    // A copy, so that adds keeps its 24 entries for the accepted row. With one more, the plan has
    // 40 + 25 = 65 entries. It would also lead to 65 sessions, but the expected error is the
    // invalid-plan one, not the conflict given when the session list is full.
    Json adds_25 = adds;
    adds_25.push_back(addition("n24", nth_id(124)));
    // An empty error marks a row that must be applied, and sessions_after is checked for those
    // rows alone, so refused rows leave it out.
    struct Row {
        const char* name;
        std::string session;
        std::string plan;
        std::string error;         // "" when applied
        size_t sessions_after = 0;  // when applied
    };
    // The prefix marks plans that were read successfully but refused on their content. A version
    // of 2 or a malformed id gets it; a version given as text or a missing agent key fails
    // earlier, while reading, and does not.
    const std::string failed = "session-agent-recovery-failed:";
    // Repeating what is already held succeeds without adding a session, while a differing agent or
    // id is a conflict. The size rows pad a 13-byte plan with spaces: 262,144 bytes in total is
    // accepted and one more is too large, so trailing whitespace counts towards the limit but is
    // otherwise harmless.
    const Row rows[] = {
        {"version 2", stored(1), plan(Json::array(), Json::array(), 2), failed + "invalid-agent-recovery"},
        {"64 entries", stored(40), plan(sixty_four, adds), "", 64},
        {"65 entries", stored(40), plan(sixty_four, adds_25), failed + "invalid-agent-recovery"},
        {"assignment matching nothing", stored(1), plan(Json::array({assignment("nobody")})), failed + "ambiguous-agent-recovery"},
        {"assignment matching two", stored_twice_named(), plan(Json::array({assignment("t0")})),
         failed + "ambiguous-agent-recovery"},
        {"assignment already in effect", stored(0, true), plan(Json::array({assignment("agent")})), "", 1},
        {"assignment with another id", stored(0, true), plan(Json::array({assignment("agent", "claude", kOtherId)})),
         failed + "conflicting-agent-recovery"},
        {"assignment with the id in upper case", stored(0, true),
         plan(Json::array({assignment("agent", "claude", "123E4567-E89B-12D3-A456-426614174000")})),
         failed + "conflicting-agent-recovery"},
        {"assignment with another agent", stored(0, true), plan(Json::array({assignment("agent", "codex")})),
         failed + "conflicting-agent-recovery"},
        {"assignment with a bad id", stored(1), plan(Json::array({assignment("t0", "claude", "not-a-uuid")})),
         failed + "invalid-agent-recovery"},
        {"assignment with a bad agent", stored(1), plan(Json::array({assignment("t0", "Claude")})),
         failed + "invalid-agent-recovery"},
        {"addition already held under another name", stored(0, true),
         plan(Json::array(), Json::array({{{"projectRoot", "/home/u/q"}, {"name", "x"}, {"agent", "claude"}, {"agentSessionId", kId}}})),
         "", 1},
        {"the same addition twice", stored(0), plan(Json::array(), Json::array({addition("a", kId), addition("a", kId)})), "", 1},
        {"addition for an unknown project", stored(0), plan(Json::array(), Json::array({addition("a", kId, "/home/u/r")})),
         failed + "invalid-agent-recovery"},
        {"addition with a relative cwd", stored(0),
         plan(Json::array(), Json::array({{{"projectRoot", "/home/u/p"}, {"name", "a"}, {"cwd", "src"}, {"agent", "codex"}, {"agentSessionId", kId}}})),
         failed + "invalid-agent-recovery"},
        {"addition with null cwd", stored(0),
         plan(Json::array(), Json::array({{{"projectRoot", "/home/u/p"}, {"name", "a"}, {"cwd", nullptr}, {"agent", "codex"}, {"agentSessionId", kId}}})),
         "", 1},
        {"addition when 64 sessions are held", stored(64), plan(Json::array(), Json::array({addition("new", kId)})),
         failed + "conflicting-agent-recovery"},
        {"addition named like a held session", stored(1), plan(Json::array(), Json::array({addition("t0", kId)})),
         failed + "conflicting-agent-recovery"},
        // Failures of the file itself carry no prefix.
        {"not JSON", stored(1), "{version", "invalid-agent-recovery"},
        {"not UTF-8", stored(1), "{\"version\":1,\"x\":\"\xff\"}", "invalid-agent-recovery"},
        {"empty", stored(1), "", "invalid-agent-recovery"},
        {"no version", stored(1), R"({"assignments":[]})", "invalid-agent-recovery"},
        {"version as text", stored(1), R"({"version":"1"})", "invalid-agent-recovery"},
        {"version as 1.0", stored(1), R"({"version":1.0})", "invalid-agent-recovery"},
        {"assignments null", stored(1), R"({"version":1,"assignments":null})", "invalid-agent-recovery"},
        {"repeated key", stored(1), R"({"version":1,"version":1})", "invalid-agent-recovery"},
        {"assignment missing its agent", stored(1), R"({"version":1,"assignments":[{"projectRoot":"/home/u/p","name":"t0","agentSessionId":"123e4567-e89b-12d3-a456-426614174000"}]})",
         "invalid-agent-recovery"},
        {"trailing text", stored(1), R"({"version":1} x)", "invalid-agent-recovery"},
        {"262,145 bytes", stored(1), R"({"version":1})" + std::string(262'145 - 13, ' '), "session-too-large"},
        {"262,144 bytes", stored(1), R"({"version":1})" + std::string(262'144 - 13, ' '), "", 1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Declared inside the loop so that each row gets its own state directory; a plan or
        // archive left by one row would upset the existence checks of the next.
        StateDir d;
        auto loaded = load_with(d, r.session, r.plan);
        if (!r.error.empty()) {
            // A failed ASSERT returns from the whole test, so the rows after it are not run. The
            // trace names the row that stopped it.
            ASSERT_FALSE(loaded.answer);
            EXPECT_EQ(loaded.answer.error(), r.error);
            // Refused: nothing written, the plan stays, and the next load says the same.
            EXPECT_EQ(read_file(d.paths.current), r.session);
            EXPECT_EQ(read_file(d.paths.pending), r.plan);
            EXPECT_FALSE(exists_no_follow(d.paths.applied));
            EXPECT_EQ(state::load_session_from_paths(d.paths).error(), r.error);
            continue;
        }
        ASSERT_TRUE(loaded.answer) << loaded.answer.error();
        EXPECT_EQ(state::parse_session_payload(*loaded.answer)->sessions.size(), r.sessions_after);
        EXPECT_FALSE(exists_no_follow(d.paths.pending));
        EXPECT_EQ(read_file(d.paths.applied), r.plan);
    }
}

TEST(AgentRecovery, PendingLinkIsRefused) {
    StateDir d;
    write_file(d.dir + "/elsewhere.json", R"({"version":1})", 0600);
    // The target is relative to the folder holding the link and contains a valid plan, so the
    // refusal comes from the link itself and not from its content.
    ASSERT_EQ(::symlink("elsewhere.json", d.paths.pending.c_str()), 0);
    write_file(d.paths.current, stored(1), 0600);
    EXPECT_EQ(state::load_session_from_paths(d.paths).error(), "unsafe-state-file");
}

TEST(AgentRecovery, AFailedArchiveIsRetriedByTheNextLoad) {
    StateDir d;
    // A non-empty folder where the archive goes: the rename fails after the session was written.
    ASSERT_EQ(::mkdir(d.paths.applied.c_str(), 0700), 0);
    write_file(d.paths.applied + "/keep", "x");
    const std::string p = plan(Json::array({assignment("t0")}));
    // The session is written before the plan is archived. If archiving fails, the plan stays
    // pending and is replayed, which works because an assignment already in effect is accepted as
    // no change.
    auto loaded = load_with(d, stored(1), p);
    ASSERT_FALSE(loaded.answer);
    EXPECT_TRUE(loaded.answer.error().starts_with("session-agent-recovery-audit-failed:")) << loaded.answer.error();
    // Despite its name, current_before was read after the first load, so it already contains the
    // assignment.
    EXPECT_NE(loaded.current_before, stored(1));  // the change is in place
    EXPECT_EQ(read_file(d.paths.pending), p);

    // The folder must be emptied first, since rmdir refuses one that still has entries.
    ASSERT_EQ(::unlink((d.paths.applied + "/keep").c_str()), 0);
    ASSERT_EQ(::rmdir(d.paths.applied.c_str()), 0);
    // Calls the loader directly, because load_with would put back the original session and hide
    // whether the replay works on the already changed one.
    auto again = state::load_session_from_paths(d.paths);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(*again, loaded.current_before);  // applying again changed nothing
    EXPECT_EQ(read_file(d.paths.applied), p);
    EXPECT_FALSE(exists_no_follow(d.paths.pending));
}

TEST(AgentRecovery, AppliedToTheRestoredLastGoodCopy) {
    StateDir d;
    write_file(d.paths.last_good, stored(1), 0600);
    // No current file is written here, so the load has to fall back to the last-good copy and
    // apply the plan on top of that.
    write_file(d.paths.pending, plan(Json::array({assignment("t0")})), 0600);
    auto text = state::load_session_from_paths(d.paths);
    ASSERT_TRUE(text) << text.error();
    EXPECT_EQ(state::parse_session_payload(*text)->sessions[0].agent, "claude");
    // The load creates the missing session file with the recovered text, while the last-good copy
    // keeps the state from before the plan.
    EXPECT_EQ(read_file(d.paths.current), *text);
    EXPECT_EQ(read_file(d.paths.last_good), stored(1));
}

}  // namespace
}  // namespace state_test
