/*
 * Holds the command table, the assembled app and the dispatcher against one another: the table is
 * the list of names to expect, the app's registry must carry exactly those, and the dispatcher
 * either routes a name to an answer or reports it as unhandled. An answer may come after dispatch
 * has returned, so tests that send calls gather the results in an Answers object and wait for the
 * count before reading them. An App is built from headless hooks and finished before its registry
 * is used.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <string_view>

#include "../command/answers.h"
#include "app/app.h"
#include "app/command_table.h"
#include "command/dispatch.h"

using command::Answer;
using command::Args;
using command::Json;
using command::RunsOn;

// The counts by thread add up to the table's size, 12 + 32 + 3 + 4 = 51, so adding a command or
// moving one to another thread means changing the numbers here.
TEST(CommandTable, HasTheFiftyOneCommandsWithTheirThreads) {
    auto table = app::command_table();
    ASSERT_EQ(table.size(), 51u);
    std::set<std::string_view> names;
    std::map<RunsOn, int> on;
    for (const auto& c : table) {
        // The second part of insert's result is false for a name already in the set, so a
        // duplicate fails here with its name even when the total still comes to 51.
        EXPECT_TRUE(names.insert(c.name).second) << c.name;
        ++on[c.runs_on];
    }
    EXPECT_EQ(on[RunsOn::main], 12);
    EXPECT_EQ(on[RunsOn::pool], 32);
    EXPECT_EQ(on[RunsOn::worker], 3);
    EXPECT_EQ(on[RunsOn::git], 4);
}

TEST(CommandTable, TheAssembledAppRoutesEveryNameAndNothingElse) {
    command::ShellHooks hooks = command::headless_hooks();
    app::App app(hooks);
    app.finish();
    std::set<std::string> expected;
    for (const auto& c : app::command_table()) expected.insert(std::string(c.name));
    auto names = app.commands().names();
    // Comparing whole sets catches both a table name the app did not register and a registered
    // name the table lacks.
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), expected);

    command::Dispatcher d(app.commands(), app.runtime(), nullptr);
    Answers answers;
    size_t sent = 0;
    for (const auto& c : app::command_table()) {
        // Only commands that fail at argument extraction without side effects are called here.
        if (c.name == "frontend_log") continue;
        // ASSERT rather than EXPECT, because sent must count only calls that will be answered, or
        // the wait below would expect too many.
        ASSERT_TRUE(d.dispatch(c.name, Json::object(), answers.for_call(std::string(c.name))));
        ++sent;
    }
    // The loop below reads answers.got directly, so it must not begin before each sent call has
    // been answered.
    answers.wait(sent);
    for (auto& [name, r] : answers.got) {
        SCOPED_TRACE(name);
        // Every command is built: it fails on its first missing argument, or, needing none,
        // answers. Either way an answer, and never "not-implemented" from the back end.
        if (r.ok()) {
            // A built command without required arguments may answer; it must be valid JSON.
            EXPECT_TRUE(Json::accept(r.value()));
        } else {
            EXPECT_FALSE(r.error().empty());
            EXPECT_NE(r.error(), command::kNotImplemented);
        }
    }
}

TEST(Dispatch, UnknownNameIsNotHandledAndNamesTheCommand) {
    command::CommandRegistry reg;
    command::Runtime rt(2, 1);
    command::Dispatcher d(reg, rt, nullptr);
    bool called = false;
    // For a name that is not registered, false is the only sign: the callback is not run, and the
    // caller is left to report the error.
    EXPECT_FALSE(d.dispatch("lis_dir", Json::object(), [&](auto) { called = true; }));
    EXPECT_FALSE(called);
    EXPECT_EQ(command::unknown_command_error("lis_dir"), "unknown command \"lis_dir\"");
    // From here the registry holds the table's names, so LIST_DIR is refused for its case and not
    // because the registry is empty.
    app::complete_registry(reg);
    // Exact, case-sensitive names.
    EXPECT_FALSE(d.dispatch("LIST_DIR", Json::object(), [](auto) {}));
}

TEST(Dispatch, NotBuiltCommandsSayNotImplemented) {
    command::CommandRegistry reg;
    app::complete_registry(reg);
    command::Runtime rt(1, 1);
    command::Dispatcher d(reg, rt, nullptr);
    Answers answers;
    // Completing an empty registry makes clipboard_read routable, with a handler that answers
    // not-implemented.
    d.dispatch("clipboard_read", Json::object(), answers.for_call("x"));
    answers.wait(1);
    ASSERT_FALSE(answers.got[0].second.ok());
    EXPECT_EQ(answers.got[0].second.error(), "not-implemented");
    // A registered command must run where the table says.
    command::CommandRegistry wrong;
    wrong.add({"list_dir", RunsOn::main, [](const Args&) -> Answer { return Json(nullptr); }});
    EXPECT_THROW(app::complete_registry(wrong), std::logic_error);
    EXPECT_THROW(wrong.add({"list_dir", RunsOn::pool, nullptr}), std::logic_error);
}

// Line breaks in a message become a backslash and a letter, so one message stays on one log line.
TEST(FrontendLog, OneLineVerbatim) {
    struct Case {
        std::string_view level, message, line;
    } cases[] = {
        {"info", "frontend up", "[kivo:frontend:info] frontend up\n"},
        {"whatever", "", "[kivo:frontend:whatever] \n"},
        {"error", "a\nb\r\nc", "[kivo:frontend:error] a\\nb\\r\\nc\n"},
        {"x]y", "{n} $& \"q\"", "[kivo:frontend:x]y] {n} $& \"q\"\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(app::frontend_log_line(c.level, c.message), c.line);
    }
}

TEST(Dispatcher, RefusesAChannelThePageNeverMade) {
    command::ShellHooks hooks = command::headless_hooks();
    app::App app(hooks);
    app.finish();
    // The shell's factory answers null for an id its page did not open.
    command::Dispatcher d(app.commands(), app.runtime(), [](uint64_t) { return command::ChannelPtr(); });
    struct Case {
        std::string command;
        Json args;
        std::string error;
    };
    // The other arguments are well formed, so the channel is the one thing left to refuse.
    const Case cases[] = {
        {"pty_spawn", {{"cols", 80}, {"rows", 24}, {"onData", {{"__kivoChannel", 41}}}},
         "invalid arguments for command \"pty_spawn\": key \"onData\": channel 41 was not made by this page"},
        {"watch_workspace", {{"root", "/tmp"}, {"onEvent", {{"__kivoChannel", 42}}}},
         "invalid arguments for command \"watch_workspace\": key \"onEvent\": channel 42 was not made by this page"},
    };
    Answers answers;
    for (const Case& c : cases) ASSERT_TRUE(d.dispatch(c.command, c.args, answers.for_call(c.command)));
    answers.wait(std::size(cases));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        // The two answers may come in either order, so each is looked up by its command's name.
        auto it = std::find_if(answers.got.begin(), answers.got.end(), [&](auto& g) { return g.first == c.command; });
        ASSERT_NE(it, answers.got.end());
        ASSERT_FALSE(it->second.ok());
        EXPECT_EQ(it->second.error(), c.error);
    }
}
