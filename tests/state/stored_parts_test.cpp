// A save that names parts of the stored session instead of sending them: the file written is the
// whole session, the named histories and drafts taken from "session.json"; a save based on
// another session, or naming what is not there, is refused and changes nothing. And the session
// read ahead at start-up, which a load takes only while the file is the one read.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "state/histories.h"
#include "store_helpers.h"

namespace state_test {
namespace {

using Pairs = std::vector<std::pair<size_t, size_t>>;

Json tab(const std::string& path, const Json& draft) { return {{"path", path}, {"draft", draft}}; }

Json terminal(const std::string& name, const std::string& history) {
    return {{"projectRoot", "/home/u/p"}, {"name", name}, {"cwd", nullptr}, {"agent", nullptr},
            {"agentSessionId", nullptr}, {"history", history}, {"active", false}};
}

std::string session(uint64_t saved_at, Json tabs, Json sessions) {
    Json j = {{"version", 1}, {"savedAt", saved_at}, {"projects", Json::array({"/home/u/p"})},
              {"activeProject", "/home/u/p"}, {"tabs", std::move(tabs)}, {"activeTab", nullptr},
              {"sessions", std::move(sessions)}, {"layout", Json::object()}};
    return j.dump();
}

// A stored session of two terminals and two tabs, each with a draft.
struct Stored {
    StateDir d;
    std::string text = session(1, Json::array({tab("/home/u/p/a", "draft a"), tab("/home/u/p/b", "draft b")}),
                               Json::array({terminal("one", "history one\n"), terminal("two", "history two\n")}));
    std::string checkpoint;

    Stored() {
        auto saved = state::save_session_to_paths(d.paths, text);
        if (!saved) throw std::runtime_error(saved.error());
        checkpoint = *saved;
    }
    base::Result<std::string> save(const std::string& payload, Pairs histories, Pairs drafts,
                                   std::string base = "") {
        state::StoredParts parts{base.empty() ? checkpoint : base, std::move(histories), std::move(drafts)};
        return state::save_session_to_paths(d.paths, payload, &parts);
    }
};

TEST(StoredParts, TheWholeSessionIsWrittenWithTheNamedPartsFromTheStoredOne) {
    Stored s;
    // Reordered: the first terminal is the stored second one unchanged, the second the stored
    // first one grown, the third is new; the first tab keeps the stored second tab's draft.
    const std::string sent = session(2, Json::array({tab("/home/u/p/b", nullptr), tab("/home/u/p/c", "new")}),
                                     Json::array({terminal("two", ""), terminal("one", "more\n"), terminal("three", "3\n")}));
    const std::string whole = session(2, Json::array({tab("/home/u/p/b", "draft b"), tab("/home/u/p/c", "new")}),
                                      Json::array({terminal("two", "history two\n"), terminal("one", "history one\nmore\n"),
                                                   terminal("three", "3\n")}));
    auto checkpoint = s.save(sent, {{0, 1}, {1, 0}}, {{0, 1}});
    ASSERT_TRUE(checkpoint) << checkpoint.error();
    EXPECT_EQ(*checkpoint, checkpoint_of(whole));
    EXPECT_EQ(read_file(s.d.paths.current), canonical(whole));
    EXPECT_EQ(read_file(s.d.paths.last_good), canonical(s.text));
    EXPECT_TRUE(state::verify_session_checkpoint_path(s.d.paths.current, *checkpoint));
    // The next save may be based on the one just written.
    auto again = s.save(session(3, Json::array(), Json::array({terminal("one", "")})), {{0, 1}}, {}, *checkpoint);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(read_file(s.d.paths.current),
              canonical(session(3, Json::array(), Json::array({terminal("one", "history one\nmore\n")}))));
}

// A draft taken from the store keeps the base and the conflict mark the page sent with its tab:
// they describe the file as the page last knew it, which may have changed since the draft.
TEST(StoredParts, ADraftFromTheStoreKeepsTheBaseSentWithItsTab) {
    Stored s;
    Json sent_tab = tab("/home/u/p/a", nullptr);
    sent_tab["base"] = {{"size", 4}, {"mtime", 1712345678000}, {"digest", "00000000deadbeef"}};
    sent_tab["conflict"] = true;
    Json whole_tab = sent_tab;
    whole_tab["draft"] = "draft a";
    auto checkpoint = s.save(session(2, Json::array({sent_tab}), Json::array()), {}, {{0, 0}});
    ASSERT_TRUE(checkpoint) << checkpoint.error();
    std::string whole = canonical(session(2, Json::array({whole_tab}), Json::array()));
    EXPECT_EQ(read_file(s.d.paths.current), whole);
    EXPECT_NE(whole.find(R"("draft":"draft a","base":{"size":4,"mtime":1712345678000,"digest":"00000000deadbeef"},"conflict":true)"),
              std::string::npos)
        << whole;
}

// A grown history is cut to its limit as a whole, at a character's start, as a load cuts it.
TEST(StoredParts, AGrownHistoryIsCutAsAWhole) {
    StateDir d;
    // 2-byte characters put the limit inside one for an odd added length.
    const std::string stored_history(state::kMaxHistoryBytes - 2, 'x');
    for (const std::string& added : {std::string("\xc3\xa9\n"), std::string("a\xc3\xa9\xc3\xa9"), std::string(10, 'y')}) {
        SCOPED_TRACE(added);
        const std::string first = session(1, Json::array(), Json::array({terminal("t", stored_history)}));
        auto base = state::save_session_to_paths(d.paths, first);
        ASSERT_TRUE(base) << base.error();
        state::StoredParts parts{*base, {{0, 0}}, {}};
        auto saved = state::save_session_to_paths(
            d.paths, session(2, Json::array(), Json::array({terminal("t", added)})), &parts);
        ASSERT_TRUE(saved) << saved.error();
        // The long history as a stored file holds it, cut when it is read.
        const std::string expected = canonical(session(2, Json::array(), Json::array({terminal("t", stored_history + added)})));
        EXPECT_EQ(read_file(d.paths.current), expected);
        EXPECT_EQ(*saved, state::session_checkpoint(expected));
    }
}

TEST(StoredParts, RefusedSavesChangeNothing) {
    const Json two_terminals = Json::array({terminal("one", ""), terminal("two", "")});
    const Json two_tabs = Json::array({tab("/home/u/p/a", nullptr), tab("/home/u/p/b", nullptr)});
    struct Case {
        std::string_view name;
        std::string payload;
        Pairs histories, drafts;
        std::string base;  // empty: the stored session's checkpoint
        std::string error;
    };
    const Case cases[] = {
        {"based on another session", session(2, two_tabs, two_terminals), {{0, 0}}, {}, "v1-1-0000000000000000",
         "session-base-changed"},
        {"a terminal the payload lacks", session(2, two_tabs, two_terminals), {{2, 0}}, {}, "", "invalid-session"},
        {"a terminal not stored", session(2, two_tabs, two_terminals), {{0, 2}}, {}, "", "invalid-session"},
        {"one terminal named twice", session(2, two_tabs, two_terminals), {{0, 0}, {0, 1}}, {}, "", "invalid-session"},
        {"a tab the payload lacks", session(2, two_tabs, two_terminals), {}, {{2, 0}}, "", "invalid-session"},
        {"a tab not stored", session(2, two_tabs, two_terminals), {}, {{0, 2}}, "", "invalid-session"},
        {"a draft sent as well",
         session(2, Json::array({tab("/home/u/p/a", "sent")}), two_terminals), {}, {{0, 0}}, "", "invalid-session"},
        {"an over-long history sent beside a stored one",
         session(2, two_tabs, Json::array({terminal("one", std::string(state::kMaxHistoryBytes + 1, 'h'))})), {{0, 0}}, {},
         "", "invalid-session"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Stored s;
        const std::string current = read_file(s.d.paths.current);
        const std::string last_good = exists_no_follow(s.d.paths.last_good) ? read_file(s.d.paths.last_good) : "";
        EXPECT_EQ(s.save(c.payload, c.histories, c.drafts, c.base).error(), c.error);
        EXPECT_EQ(read_file(s.d.paths.current), current);
        EXPECT_EQ(exists_no_follow(s.d.paths.last_good) ? read_file(s.d.paths.last_good) : "", last_good);
    }
}

// The received payload fits, but with the drafts it keeps from the store the whole would not: a
// file over the limit could never be read back, so nothing is written.
TEST(StoredParts, AWholeOverThePayloadLimitIsRefused) {
    StateDir d;
    const std::string big(11'500'000, 'd');
    const std::string first = session(1, Json::array({tab("/home/u/p/a", big), tab("/home/u/p/b", big)}), Json::array());
    auto base = state::save_session_to_paths(d.paths, first);
    ASSERT_TRUE(base) << base.error();
    const std::string stored = read_file(d.paths.current);
    const Json sent_tabs = Json::array({tab("/home/u/p/a", nullptr), tab("/home/u/p/b", nullptr), tab("/home/u/p/c", big)});
    const std::string sent = session(2, sent_tabs, Json::array());
    ASSERT_LT(sent.size(), state::kMaxPayloadBytes);
    state::StoredParts parts{*base, {}, {{0, 0}, {1, 1}}};
    EXPECT_EQ(state::save_session_to_paths(d.paths, sent, &parts).error(), "session-too-large");
    EXPECT_EQ(read_file(d.paths.current), stored);
    // Two of the three fit.
    state::StoredParts one{*base, {}, {{0, 0}}};
    const std::string fits = session(2, Json::array({tab("/home/u/p/a", nullptr), tab("/home/u/p/c", big)}), Json::array());
    EXPECT_TRUE(state::save_session_to_paths(d.paths, fits, &one));
}

TEST(StoredParts, NoStoredSessionOrADamagedOneIsRefused) {
    const std::string sent = session(2, Json::array(), Json::array({terminal("one", "")}));
    state::StoredParts parts{"v1-1-0000000000000000", {{0, 0}}, {}};
    {
        StateDir d;
        EXPECT_EQ(state::save_session_to_paths(d.paths, sent, &parts).error(), "session-base-changed");
        EXPECT_FALSE(exists_no_follow(d.paths.current));
    }
    {
        StateDir d;
        write_file(d.paths.current, "{damaged", 0600);
        EXPECT_EQ(state::save_session_to_paths(d.paths, sent, &parts).error(),
                  "session-recovery-required:invalid-session");
        EXPECT_EQ(read_file(d.paths.current), "{damaged");
    }
    {
        // A stored tab without a draft has none to give.
        Stored s;
        const std::string clean = session(2, Json::array({tab("/home/u/p/a", nullptr)}), Json::array());
        auto base = state::save_session_to_paths(s.d.paths, clean);
        ASSERT_TRUE(base);
        state::StoredParts draft{*base, {}, {{0, 0}}};
        EXPECT_EQ(state::save_session_to_paths(s.d.paths, clean, &draft).error(), "invalid-session");
        EXPECT_EQ(read_file(s.d.paths.current), canonical(clean));
    }
}

}  // namespace
}  // namespace state_test

namespace state_test {
namespace {

// The text a load without histories builds from its records (the split's key names them).
std::string loaded_key(const state::StatePaths& paths, state::ReadAhead* ahead) {
    auto loaded = state::load_state_with_status(paths, state::Text::unless_written, ahead);
    if (!loaded) return "error: " + loaded.error();
    if (!loaded->state) return "none";
    auto split = state::split_histories(std::move(*loaded->state));
    return split ? split->key : "error: " + split.error();
}

// The session read ahead is used only while the path names the file it was read from, unchanged.
TEST(ReadAhead, ALoadTakesItOnlyWhileTheFileIsTheSame) {
    const std::string first = payload(true, 1, 20);
    const std::string second = payload(true, 2, 30);
    struct Case {
        std::string_view name;
        std::function<void(const state::StatePaths&)> change;
        std::string expected;  // the payload the load must answer
        bool used;
    };
    const Case cases[] = {
        {"unchanged", [](const state::StatePaths&) {}, first, true},
        {"saved again", [&](const state::StatePaths& p) { ASSERT_TRUE(state::save_session_to_paths(p, second)); }, second, false},
        {"written in place", [&](const state::StatePaths& p) {
             // The same length and times as before: only the change time tells.
             std::string same_size = first;
             same_size[same_size.find("Terminal 1")] = 'X';
             struct stat before;
             ASSERT_EQ(::lstat(p.current.c_str(), &before), 0);
             int fd = ::open(p.current.c_str(), O_WRONLY);
             ASSERT_GE(fd, 0);
             ASSERT_EQ(::pwrite(fd, same_size.data(), same_size.size(), 0), static_cast<ssize_t>(same_size.size()));
             const struct timespec times[2] = {before.st_atim, before.st_mtim};
             ASSERT_EQ(::futimens(fd, times), 0);
             ::close(fd);
         }, [&] { std::string t = first; t[t.find("Terminal 1")] = 'X'; return t; }(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StateDir d;
        write_file(d.paths.current, first, 0600);
        state::ReadAhead ahead = state::read_ahead(d.paths.current);
        c.change(d.paths);
        EXPECT_EQ(loaded_key(d.paths, &ahead), checkpoint_of(c.expected));
        // Taken by the load, or left where the file changed.
        ASSERT_TRUE(ahead.records);
        EXPECT_EQ(!ahead.records->has_value(), c.used);
    }
    // Nothing stored when it was read ahead, a session stored since: that one is loaded.
    StateDir d;
    state::ReadAhead ahead = state::read_ahead(d.paths.current);
    write_file(d.paths.current, first, 0600);
    EXPECT_EQ(loaded_key(d.paths, &ahead), checkpoint_of(first));
}

}  // namespace
}  // namespace state_test
