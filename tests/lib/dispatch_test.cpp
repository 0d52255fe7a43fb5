/*
 * Checks the application's command table, its dispatcher and the format of a front-end log line.
 * The table is held to its counts and to what an assembled App routes, while the general dispatch
 * rules are tried on small registries made for one test. In both cases dispatch() takes a name,
 * arguments and a responder, and the responder receives JSON text or an error. Answers collects
 * what arrives from other threads, and quiet_hooks() lets an App be built without a shell behind
 * it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "lib/app.h"
#include "lib/command_table.h"
#include "lib/dispatch.h"

using namespace std::chrono_literals;
using lib::Answer;
using lib::Args;
using lib::Json;
using lib::RunsOn;

namespace {

// Collects answers from any thread; `wait(n)` blocks until n have arrived.
struct Answers {
    std::mutex m;
    std::condition_variable cv;
    // Guarded by m while answers may still come in; the tests read it without the lock only after
    // waiting for every answer they asked for.
    std::vector<std::pair<std::string, base::Result<std::string>>> got;

    lib::Responder for_call(std::string tag) {
        // Captures this, so the Answers object must outlive each responder it hands out; the tag
        // is copied.
        return [this, tag](base::Result<std::string> r) {
            std::lock_guard l(m);
            got.emplace_back(tag, std::move(r));
            cv.notify_all();
        };
    }
    void wait(size_t n) {
        std::unique_lock l(m);
        // The limit turns a lost answer into a failure instead of a hang. The ASSERT returns from
        // wait() only, so the test carries on after a timeout.
        ASSERT_TRUE(cv.wait_for(l, 10s, [&] { return got.size() >= n; }));
    }
};

lib::ShellHooks quiet_hooks() {
    lib::ShellHooks h;
    h.emit = [](const std::string&, const Json&) {};
    h.exit = [](int) {};
    h.restart = [] {};
    // Runs the function at once on the calling thread, as no main loop is running here to take it.
    h.run_on_main = [](std::function<void()> f) { f(); };
    return h;
}

}  // namespace

TEST(CommandTable, HasTheFortyNineCommandsWithTheirThreads) {
    auto table = lib::command_table();
    ASSERT_EQ(table.size(), 49u);
    std::set<std::string_view> names;
    int main = 0, pool = 0, worker = 0;
    for (const auto& c : table) {
        EXPECT_TRUE(names.insert(c.name).second) << c.name;
        (c.runs_on == RunsOn::main ? main : c.runs_on == RunsOn::pool ? pool : worker)++;
    }
    // 12 + 34 + 3 is the 49 above. Moving a command to another thread changes two of these, and a
    // new one changes a count and the total. The third count takes whatever is neither main nor
    // pool.
    EXPECT_EQ(main, 12);
    EXPECT_EQ(pool, 34);
    EXPECT_EQ(worker, 3);
}

TEST(CommandTable, TheAssembledAppRoutesEveryNameAndNothingElse) {
    lib::ShellHooks hooks = quiet_hooks();
    lib::App app(hooks);
    app.finish();
    std::set<std::string> expected;
    for (const auto& c : lib::command_table()) expected.insert(std::string(c.name));
    auto names = app.commands().names();
    // Comparing whole sets catches a table name without a route as well as a route the table
    // lacks.
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), expected);

    lib::Dispatcher d(app.commands(), app.runtime(), nullptr);
    Answers answers;
    // Counted as they go out, because the skipped command sends no answer and waiting for the
    // table's size would time out.
    size_t sent = 0;
    for (const auto& c : lib::command_table()) {
        // Only commands that fail at argument extraction without side effects are called here.
        if (c.name == "frontend_log") continue;
        ASSERT_TRUE(d.dispatch(c.name, Json::object(), answers.for_call(std::string(c.name))));
        ++sent;
    }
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
            // The two menu commands belong to the window, which registers them over these.
            if (name != "sync_theme_menu" && name != "sync_lang_menu")
                EXPECT_NE(r.error(), lib::kNotImplemented);
        }
    }
}

TEST(Dispatch, UnknownNameIsNotHandledAndNamesTheCommand) {
    lib::CommandRegistry reg;
    lib::Runtime rt(2, 1);
    lib::Dispatcher d(reg, rt, nullptr);
    bool called = false;
    // For an unknown name the responder stays unused, so the caller has to give the answer;
    // unknown_command_error() makes its text.
    EXPECT_FALSE(d.dispatch("lis_dir", Json::object(), [&](auto) { called = true; }));
    EXPECT_FALSE(called);
    EXPECT_EQ(lib::unknown_command_error("lis_dir"), "unknown command \"lis_dir\"");
    // Fills in the table's names, so the refusal below is about letter case and not about an empty
    // registry.
    lib::complete_registry(reg);
    // Exact, case-sensitive names.
    EXPECT_FALSE(d.dispatch("LIST_DIR", Json::object(), [](auto) {}));
}

TEST(Dispatch, ArgumentErrors) {
    lib::CommandRegistry reg;
    // Returns what each reader made of its key. cwd and offset may be absent or null and come back
    // as null, while path is read last, so cases that leave it out can still fail on an earlier
    // key.
    reg.add({"probe", RunsOn::main, [](const Args& a) -> Answer {
                 Json out;
                 out["id"] = a.u32("id");
                 out["cols"] = a.u16("cols");
                 out["cwd"] = a.opt_path("cwd") ? Json(*a.opt_path("cwd")) : Json(nullptr);
                 out["offset"] = a.opt_u64("offset") ? Json(*a.opt_u64("offset")) : Json(nullptr);
                 out["path"] = a.path("path");
                 return out;
             }});
    lib::Runtime rt(1, 1);
    lib::Dispatcher d(reg, rt, nullptr);
    struct Case {
        std::string_view name;
        Json args;
        std::string expect;  // a part of the error, or the whole answer when it starts with '{'
    } cases[] = {
        {"missing first key", {{"cols", 1}}, "the required key \"id\" is missing"},
        {"cols out of range", {{"id", 1}, {"cols", 70000}}, "key \"cols\""},
        {"negative id", {{"id", -1}, {"cols", 1}}, "key \"id\""},
        {"string for a number", {{"id", "1"}, {"cols", 1}}, "expected an integer"},
        {"fraction", {{"id", 1.5}, {"cols", 1}}, "key \"id\""},
        {"null required", {{"id", 1}, {"cols", 1}, {"path", nullptr}}, "expected a string"},
        {"nul in a path", {{"id", 1}, {"cols", 1}, {"path", std::string("a\0b", 3)}}, "invalid-path"},
        {"nul in an optional path", {{"id", 1}, {"cols", 1}, {"cwd", std::string("\0", 1)}}, "invalid-path"},
        {"null optionals are none",
         {{"id", 1}, {"cols", 80}, {"cwd", nullptr}, {"offset", nullptr}, {"path", "p"}},
         R"({"id":1,"cols":80,"cwd":null,"offset":null,"path":"p"})"},
        {"whole float counts", {{"id", 2.0}, {"cols", 80}, {"path", "p"}},
         R"({"id":2,"cols":80,"cwd":null,"offset":null,"path":"p"})"},
    };
    // Two edges to keep: 70000 exceeds the 65535 a u16 holds, and a float passes only when whole,
    // so 2.0 comes back as 2 and 1.5 is refused.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<base::Result<std::string>> got;
        ASSERT_TRUE(d.dispatch("probe", c.args, [&](base::Result<std::string> r) { got = std::move(r); }));
        ASSERT_TRUE(got.has_value());  // main-thread commands answer before dispatch returns
        if (c.expect.starts_with("{")) {
            ASSERT_TRUE(got->ok()) << got->error();
            EXPECT_EQ(got->value(), c.expect);
        } else {
            ASSERT_FALSE(got->ok()) << got->value();
            EXPECT_NE(got->error().find(c.expect), std::string::npos) << got->error();
            if (c.expect != "invalid-path") {
                EXPECT_NE(got->error().find("\"probe\""), std::string::npos);
            }
        }
    }
}

TEST(Dispatch, PoolAnswersArriveInCompletionOrder) {
    lib::CommandRegistry reg;
    reg.add({"slow", RunsOn::pool, [](const Args&) -> Answer {
                 // The sleep gives the other three time to answer first, which the check on the
                 // last entry needs.
                 std::this_thread::sleep_for(300ms);
                 return Json("slow");
             }});
    reg.add({"fast", RunsOn::pool, [](const Args&) -> Answer { return Json("fast"); }});
    reg.add({"nothing", RunsOn::worker, [](const Args&) -> Answer { return Json(nullptr); }});
    reg.add({"throws", RunsOn::pool, [](const Args&) -> Answer { throw std::runtime_error("boom"); }});
    lib::Runtime rt(4, 1);
    lib::Dispatcher d(reg, rt, nullptr);
    Answers answers;
    d.dispatch("slow", Json::object(), answers.for_call("slow"));
    d.dispatch("fast", Json::object(), answers.for_call("fast"));
    d.dispatch("nothing", Json::object(), answers.for_call("nothing"));
    d.dispatch("throws", Json::object(), answers.for_call("throws"));
    answers.wait(4);
    EXPECT_EQ(answers.got.back().first, "slow");
    for (auto& [tag, r] : answers.got) {
        SCOPED_TRACE(tag);
        if (tag == "throws") {
            // A handler's exception arrives as an ordinary error that keeps its message.
            ASSERT_FALSE(r.ok());
            EXPECT_NE(r.error().find("boom"), std::string::npos);
        } else {
            ASSERT_TRUE(r.ok());
            EXPECT_EQ(r.value(), tag == "nothing" ? "null" : "\"" + tag + "\"");
        }
    }
}

TEST(Dispatch, NotBuiltCommandsSayNotImplemented) {
    lib::CommandRegistry reg;
    // Gives the names that have no handler one that answers not-implemented, so dispatch() accepts
    // clipboard_read although nothing was registered for it.
    lib::complete_registry(reg);
    lib::Runtime rt(1, 1);
    lib::Dispatcher d(reg, rt, nullptr);
    Answers answers;
    d.dispatch("clipboard_read", Json::object(), answers.for_call("x"));
    answers.wait(1);
    ASSERT_FALSE(answers.got[0].second.ok());
    EXPECT_EQ(answers.got[0].second.error(), "not-implemented");
    // A registered command must run where the table says.
    lib::CommandRegistry wrong;
    // add() takes the wrong thread without complaint; the mismatch with the table comes out when
    // complete_registry() runs.
    wrong.add({"list_dir", RunsOn::main, [](const Args&) -> Answer { return Json(nullptr); }});
    EXPECT_THROW(lib::complete_registry(wrong), std::logic_error);
    // The registry still holds list_dir from above, so this add repeats a name.
    EXPECT_THROW(wrong.add({"list_dir", RunsOn::pool, nullptr}), std::logic_error);
}

TEST(Dispatch, UnserialisableAnswerIsAnError) {
    lib::CommandRegistry reg;
    // The handler itself succeeds; the failure comes later, when its string, which is not UTF-8,
    // is turned into JSON text.
    reg.add({"bad", RunsOn::main, [](const Args&) -> Answer { return Json(std::string("\xff\xfe")); }});
    lib::Runtime rt(1, 1);
    lib::Dispatcher d(reg, rt, nullptr);
    std::optional<base::Result<std::string>> got;
    d.dispatch("bad", Json::object(), [&](auto r) { got = std::move(r); });
    ASSERT_TRUE(got && !got->ok());
    EXPECT_NE(got->error().find("serialise"), std::string::npos);
}

// Line breaks in the message turn into a backslash and a letter, so one call gives one line: a,
// newline, b becomes the four characters a\nb. The level is copied as it is, and braces or $& in
// the message have no special meaning.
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
        EXPECT_EQ(lib::frontend_log_line(c.level, c.message), c.line);
    }
}

TEST(Dispatcher, RefusesAChannelThePageNeverMade) {
    lib::ShellHooks hooks = quiet_hooks();
    lib::App app(hooks);
    app.finish();
    // The shell's factory answers null for an id its page did not open.
    lib::Dispatcher d(app.commands(), app.runtime(), [](uint64_t) { return lib::ChannelPtr(); });
    struct Case {
        std::string command;
        Json args;
        std::string error;
    };
    // Each id sits in an object under __kivoChannel and comes back in the error together with the
    // key that held it.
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
        // Looked up by name, since the two answers may arrive in either order.
        auto it = std::find_if(answers.got.begin(), answers.got.end(), [&](auto& g) { return g.first == c.command; });
        ASSERT_NE(it, answers.got.end());
        ASSERT_FALSE(it->second.ok());
        EXPECT_EQ(it->second.error(), c.error);
    }
}
