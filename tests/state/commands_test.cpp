// The state commands and the quit commands through the command table, in an application-data
// folder of this process's own (set before anything asks for it).
#include <gtest/gtest.h>
#include <stdlib.h>


#include "../temp_dir.h"
#include "app/app.h"
#include "base/app_data.h"
#include "base/install.h"
#include "state/commands.h"
#include "state/store.h"
#include "store_helpers.h"

namespace state_test {
namespace {

// The folder holds the data home and the install prefix; made before any test runs, since the
// application-data folder is resolved once per process.
const std::string& home() {
    static const std::string dir = [] {
        static const test_support::TempDir folder("kivo-state-commands-");
        ::setenv("XDG_DATA_HOME", (folder / "data").c_str(), 1);
        ::setenv("KIVO_INSTALL_PREFIX", (folder / "prefix").c_str(), 1);
        return folder.path();
    }();
    return dir;
}
const bool kHomeReady = !home().empty();

class StateCommands : public testing::Test {
protected:
    static void TearDownTestSuite() { std::filesystem::remove_all(home()); }

    StateCommands() {
        state::register_commands(m_registry);
        m_hooks.emit = [](const std::string&, const nlohmann::json&) {};
        m_hooks.exit = [this](int status) { m_exits.push_back(status); };
        m_hooks.restart = [this] { ++m_restarts; };
        app::register_core_commands(m_registry, m_hooks, m_runtime, m_ptys);
    }

    // The command's answer: its JSON text, or its error text.
    base::Result<std::string> call(const std::string& name, const command::Json& args = command::Json::object()) {
        const command::Command* c = m_registry.find(name);
        if (!c) return base::error("no command " + name);
        try {
            command::Args a(name, args);
            auto answer = c->handler(a);
            if (!answer) return base::error(answer.error());
            return answer->dump();
        } catch (const command::ArgumentError& e) {
            return base::error(e.what());
        }
    }

    state::StatePaths paths() { return *state::app_state_paths(); }

    command::CommandRegistry m_registry;
    command::ShellHooks m_hooks;
    command::Runtime m_runtime{2, 1};
    pty::PtyRegistry m_ptys;
    std::vector<int> m_exits;
    int m_restarts = 0;
};

TEST_F(StateCommands, SaveLoadAndVerifyInTheApplicationDataFolder) {
    auto data = base::app_data_dir();
    ASSERT_TRUE(data);
    EXPECT_EQ(*data, home() + "/data/com.brenhol.kivo");
    EXPECT_EQ(*call("session_load"), "\"\"");
    const std::string p = payload(true, 11);
    auto checkpoint = call("session_save", {{"payload", p}});
    ASSERT_TRUE(checkpoint) << checkpoint.error();
    EXPECT_EQ(*checkpoint, "\"" + checkpoint_of(p) + "\"");
    EXPECT_EQ(*call("session_load"), command::Json(canonical(p)).dump());
    EXPECT_EQ(*call("session_load", {{"withStatus", true}}),
              command::Json({{"text", canonical(p)}, {"recovered", nullptr}}).dump());
    EXPECT_TRUE(state::verify_session_checkpoint(checkpoint_of(p)));
    EXPECT_EQ(state::verify_session_checkpoint("v1-1-0000000000000000").error(), "session-checkpoint-mismatch");
    // A damaged newest copy: the last-good one comes back and the answer says why.
    write_file(paths().current, "{garbled");
    EXPECT_EQ(*call("session_load", {{"withStatus", true}}),
              command::Json({{"text", canonical(p)}, {"recovered", "invalid-session"}}).dump());
    EXPECT_EQ(*call("session_load"), command::Json(canonical(p)).dump());
    EXPECT_EQ(mode_of(*data), 0700u);
    EXPECT_EQ(call("session_save", {{"payload", 5}}).error(),
              "invalid arguments for command \"session_save\": key \"payload\": expected a string, found the number 5");
    EXPECT_EQ(call("session_save", {{"payload", "{}"}}).error(), "invalid-session");
}

// A payload sent in pieces is stored as if it came whole; a piece lost, repeated or of another
// upload refuses the save and leaves the stored session as it was.
TEST_F(StateCommands, SaveInPiecesStoresTheJoinedPayload) {
    const std::string p = payload(true, 12);
    auto send = [&](const std::string& id, const std::vector<std::string>& pieces) {
        for (size_t i = 0; i < pieces.size(); ++i) {
            auto r = call("session_save", {{"upload", id}, {"index", i}, {"piece", pieces[i]}});
            if (!r) return r;
            EXPECT_EQ(*r, "null");
        }
        return base::Result<std::string>(std::string("null"));
    };
    const size_t third = p.size() / 3;
    const std::vector<std::string> pieces = {p.substr(0, third), p.substr(third, third), p.substr(2 * third)};
    ASSERT_TRUE(send("a", pieces));
    auto checkpoint = call("session_save", {{"upload", "a"}, {"parts", 3}});
    ASSERT_TRUE(checkpoint) << checkpoint.error();
    EXPECT_EQ(*checkpoint, "\"" + checkpoint_of(p) + "\"");
    EXPECT_EQ(*call("session_load"), command::Json(canonical(p)).dump());

    struct Case {
        std::string_view name;
        std::vector<std::pair<std::string, uint64_t>> sent;  // upload and index of each piece
        std::string upload;
        uint64_t parts;
        std::string error;
    };
    const Case cases[] = {
        {"a piece missing", {{"b", 0}, {"b", 1}}, "b", 3, "session-upload-broken"},
        {"a piece out of order", {{"c", 0}, {"c", 2}}, "c", 2, "session-upload-broken"},
        {"a piece of another upload", {{"d", 0}, {"e", 1}}, "d", 2, "session-upload-broken"},
        // A new upload replaces one left unfinished (a page reloaded during a save).
        {"an unfinished upload", {{"f", 0}, {"g", 0}}, "f", 1, "session-upload-broken"},
        {"the whole of no upload", {}, "h", 0, "session-upload-broken"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& [id, index] : c.sent) (void)call("session_save", {{"upload", id}, {"index", index}, {"piece", "{"}});
        EXPECT_EQ(call("session_save", {{"upload", c.upload}, {"parts", c.parts}}).error(), c.error);
        EXPECT_EQ(*call("session_load"), command::Json(canonical(p)).dump());
    }
    // Pieces past the payload limit are refused as the whole payload would be.
    const std::string big(20u << 20, ' ');
    EXPECT_TRUE(call("session_save", {{"upload", "i"}, {"index", 0}, {"piece", big}}));
    EXPECT_EQ(call("session_save", {{"upload", "i"}, {"index", 1}, {"piece", big}}).error(), "session-too-large");
    // A good upload after a broken one saves again.
    ASSERT_TRUE(send("j", pieces));
    EXPECT_EQ(*call("session_save", {{"upload", "j"}, {"parts", 3}}), "\"" + checkpoint_of(p) + "\"");
}

// A save in pieces may name parts to take from the stored session it is based on.
TEST_F(StateCommands, SaveNamesStoredPartsAfterItsPieces) {
    const std::string first = payload(true, 13, 40);
    auto base = call("session_save", {{"payload", first}});
    ASSERT_TRUE(base) << base.error();
    const std::string checkpoint = command::Json::parse(*base).get<std::string>();
    const std::string sent = payload(true, 14, 0);
    ASSERT_TRUE(call("session_save", {{"upload", "k"}, {"index", 0}, {"piece", sent}}));
    auto saved = call("session_save", {{"upload", "k"}, {"parts", 1}, {"base", checkpoint},
                                       {"storedHistories", {0, 0}}, {"storedDrafts", command::Json::array()}});
    ASSERT_TRUE(saved) << saved.error();
    // The tag names the terminal: the stored one keeps its 40 bytes of history under its new name.
    EXPECT_EQ(*call("session_load"), command::Json(canonical(payload(true, 14, 40))).dump());
    EXPECT_EQ(call("session_save", {{"payload", sent}, {"base", checkpoint}, {"storedHistories", command::Json::array({0})}}).error(),
              "invalid-session");
    EXPECT_EQ(call("session_save", {{"payload", sent}, {"base", checkpoint}, {"storedHistories", {0, 0}}}).error(),
              "session-base-changed");
}

// A load without histories answers the rest of the same text, and each history by its index:
// from memory the first time, from the stored file again while it holds the same session.
TEST_F(StateCommands, LoadWithoutHistoriesAnswersEachHistoryByItsIndex) {
    Json j = Json::parse(payload(true, 21));
    j["sessions"][0]["history"] = "first \"one\"\n";
    j["sessions"].push_back({{"projectRoot", "/home/u/p"}, {"name", "second"}, {"history", "žluť ✓"}, {"active", false}});
    j["sessions"].push_back({{"projectRoot", "/home/u/p"}, {"name", "third"}, {"history", ""}, {"active", false}});
    const std::string p = j.dump();
    ASSERT_TRUE(call("session_save", {{"payload", p}}));
    Json bare = j;
    for (Json& s : bare["sessions"]) s["history"] = "";
    const std::string key = checkpoint_of(p);

    auto loaded = command::Json::parse(*call("session_load", {{"withStatus", true}, {"withoutHistories", true}}));
    EXPECT_EQ(loaded, command::Json({{"text", canonical(bare.dump())}, {"recovered", nullptr}, {"historyKey", key},
                                     {"historyBytes", {12, 10, 0}}, {"historyJsonBytes", {17, 12, 2}}}));
    auto history = [&](uint64_t index, const std::string& k) -> base::Result<std::string> {
        TRY(std::string answer, call("session_load", {{"history", index}, {"historyKey", k}}));
        return command::Json::parse(answer).get<std::string>();
    };
    // Out of order, and each twice: the second answer comes from the file.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        EXPECT_EQ(*history(1, key), "žluť ✓");
        EXPECT_EQ(*history(0, key), "first \"one\"\n");
        EXPECT_EQ(*history(2, key), "");
    }
    EXPECT_EQ(history(3, key).error(), "session-history-gone");
    EXPECT_EQ(history(0, "v1-0-0000000000000000").error(), "session-history-gone");
    EXPECT_TRUE(call("session_load", {{"history", 0}}).error().find("\"historyKey\" is missing") != std::string::npos);

    // Histories held but not yet asked for survive a save; once the store holds another session,
    // those no longer held are gone rather than answered from the other session.
    (void)call("session_load", {{"withStatus", true}, {"withoutHistories", true}});
    ASSERT_TRUE(call("session_save", {{"payload", payload(true, 22)}}));
    EXPECT_EQ(*history(1, key), "žluť ✓");
    EXPECT_EQ(history(1, key).error(), "session-history-gone");

    // A damaged newest copy: the last-good one (the first session again) comes back under its
    // own key, and its histories with it.
    write_file(paths().current, "{garbled");
    loaded = command::Json::parse(*call("session_load", {{"withStatus", true}, {"withoutHistories", true}}));
    EXPECT_EQ(loaded["recovered"], "invalid-session");
    EXPECT_EQ(loaded["historyKey"], key);
    EXPECT_EQ(*history(1, key), "žluť ✓");

    // Nothing stored: the empty text, and no key.
    ::unlink(paths().current.c_str());
    ::unlink(paths().last_good.c_str());
    EXPECT_EQ(*call("session_load", {{"withStatus", true}, {"withoutHistories", true}}),
              command::Json({{"text", ""}, {"recovered", nullptr}}).dump());
}

// A load without drafts answers the text with every draft empty, their lengths, and each draft
// by its tab's index, as for the histories: a clean tab has none to give.
TEST_F(StateCommands, LoadWithoutDraftsAnswersEachDraftByItsIndex) {
    Json j = Json::parse(payload(true, 31));
    j["tabs"] = Json::array({{{"path", "/home/u/p/a.rs"}, {"draft", "fn main() {} // žluť"}},
                             {{"path", "/home/u/p/b.rs"}, {"draft", nullptr}},
                             {{"path", "/home/u/p/c.rs"}, {"draft", ""}}});
    const std::string p = j.dump();
    ASSERT_TRUE(call("session_save", {{"payload", p}}));
    Json bare = j;
    for (Json& t : bare["tabs"]) t["draft"] = nullptr;
    for (Json& s : bare["sessions"]) s["history"] = "";
    const std::string key = checkpoint_of(p);
    const Json args = {{"withStatus", true}, {"withoutHistories", true}, {"withoutDrafts", true}};

    auto loaded = command::Json::parse(*call("session_load", args));
    EXPECT_EQ(loaded["text"], canonical(bare.dump()));
    EXPECT_EQ(loaded["historyKey"], key);
    EXPECT_EQ(loaded["draftBytes"], Json::array({22, nullptr, 0}));
    // What each takes in the stored text: its quotes and escapes too.
    EXPECT_EQ(loaded["draftJsonBytes"], Json::array({24, nullptr, 2}));
    auto draft = [&](uint64_t index, const std::string& k) -> base::Result<std::string> {
        TRY(std::string answer, call("session_load", {{"draft", index}, {"historyKey", k}}));
        return command::Json::parse(answer).get<std::string>();
    };
    // Each twice: the second answer comes from the file.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        EXPECT_EQ(*draft(2, key), "");
        EXPECT_EQ(*draft(0, key), "fn main() {} // žluť");
        EXPECT_EQ(draft(1, key).error(), "session-draft-gone");
    }
    EXPECT_EQ(draft(3, key).error(), "session-draft-gone");
    // Without `withoutDrafts` the drafts stay in the text.
    loaded = command::Json::parse(*call("session_load", {{"withStatus", true}, {"withoutHistories", true}}));
    EXPECT_FALSE(loaded.contains("draftBytes"));
    EXPECT_EQ(Json::parse(loaded["text"].get<std::string>())["tabs"][0]["draft"], "fn main() {} // žluť");

    // Held drafts not yet asked for outlive saves of other sessions; the file's are then gone.
    (void)call("session_load", args);
    ASSERT_TRUE(call("session_save", {{"payload", payload(true, 32)}}));
    EXPECT_EQ(*draft(0, key), "fn main() {} // žluť");
    EXPECT_EQ(draft(0, key).error(), "session-draft-gone");
}

TEST_F(StateCommands, ReleaseNotesAndInstalledVersion) {
    // Nothing installed: no version, and the notes of this development build's source tree.
    EXPECT_EQ(*call("installed_version"), "null");
    auto history = command::Json::parse(*call("release_notes_history"));
    ASSERT_FALSE(history.empty());
    EXPECT_EQ(history[0]["version"], "0.10.4");

    const std::string share = home() + "/prefix/share/kivo";
    std::filesystem::create_directories(share);
    write_file(share + "/VERSION", " 0.11.0\n");
    write_file(share + "/CHANGELOG.md", "## [0.11.0]\neleven\n## [0.10.5]\nfive\n## [0.10.4]\nfour\n");
    EXPECT_EQ(*call("installed_version"), "\"0.11.0\"");
    auto notes = command::Json::parse(*call("release_notes", {{"version", "0.11.0"}, {"since", "0.10.4"}}));
    EXPECT_EQ(notes, command::Json::parse(R"([{"version":"0.11.0","body":"eleven"},{"version":"0.10.5","body":"five"}])"));
    auto only = command::Json::parse(*call("release_notes", {{"version", "0.11.0"}, {"since", nullptr}}));
    EXPECT_EQ(only.size(), 1u);
    // History prefers the development build's own change log.
    EXPECT_EQ(command::Json::parse(*call("release_notes_history"))[0]["version"], "0.10.4");
    EXPECT_TRUE(call("release_notes").error().find("\"version\" is missing") != std::string::npos);
    std::filesystem::remove_all(home() + "/prefix");
}

// One test for the whole quit sequence: the permission is process-wide and never cleared.
TEST_F(StateCommands, QuitNeedsTheCheckpointOfTheStoredSessionOrADiscard) {
    auto data = paths();
    ::unlink(data.current.c_str());
    ::unlink(data.last_good.c_str());
    EXPECT_EQ(call("confirm_quit", {{"checkpoint", "v1-0-0"}}).error(), "session-checkpoint-missing");
    EXPECT_TRUE(call("confirm_quit").error().find("\"checkpoint\" is missing") != std::string::npos);
    EXPECT_TRUE(call("confirm_quit", {{"discardSession", false}}).error().find("\"checkpoint\" is missing") !=
                std::string::npos);
    EXPECT_TRUE(call("confirm_quit", {{"discardSession", "yes"}}).error().find("expected a boolean") !=
                std::string::npos);
    EXPECT_TRUE(call("relaunch", {{"checkpoint", nullptr}}).error().find("expected a string") != std::string::npos);

    const std::string older = payload(true, 1), newer = payload(true, 2);
    std::string old_checkpoint = command::Json::parse(*call("session_save", {{"payload", older}})).get<std::string>();
    std::string checkpoint = command::Json::parse(*call("session_save", {{"payload", newer}})).get<std::string>();
    EXPECT_EQ(call("confirm_quit", {{"checkpoint", old_checkpoint}}).error(), "session-checkpoint-mismatch");
    EXPECT_EQ(call("relaunch", {{"checkpoint", old_checkpoint}}).error(), "session-checkpoint-mismatch");
    EXPECT_FALSE(app::quit_allowed());
    EXPECT_TRUE(m_exits.empty());
    EXPECT_EQ(m_restarts, 0);

    // A discarded session quits without looking at the stored files, and leaves them as they are.
    write_file(data.current, "unreadable", 0600);
    EXPECT_EQ(*call("relaunch", {{"discardSession", true}}), "null");
    EXPECT_TRUE(app::quit_allowed());
    EXPECT_EQ(m_restarts, 1);
    EXPECT_EQ(read_file(data.current), "unreadable");

    write_file(data.current, newer, 0600);
    EXPECT_EQ(*call("confirm_quit", {{"checkpoint", checkpoint}}), "null");
    EXPECT_EQ(m_exits, std::vector<int>{0});
}

}  // namespace
}  // namespace state_test
