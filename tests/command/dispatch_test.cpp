/*
 * Drives command::Dispatcher from the outside: each test registers small handlers, builds a
 * Runtime and a Dispatcher over them, dispatches by name and checks the text or error handed to
 * the responder. Handlers registered for the main thread answer inside dispatch(), so those tests
 * read the result straight away; answers from other threads are gathered in Answers and waited
 * for. The checks cover argument errors, order of completion, writing answers as JSON, and long
 * git work staying out of the other commands' way.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "answers.h"
#include "command/dispatch.h"

using namespace std::chrono_literals;
using command::Answer;
using command::Args;
using command::Json;
using command::RunsOn;

TEST(Dispatch, ArgumentErrors) {
    command::CommandRegistry reg;
    // Reads its arguments in a fixed order, and the first bad one decides the error: {"cols":1}
    // lacks both id and path, yet the error names id. The answer's keys come out in the order they
    // are set here, which the exact comparisons rely on.
    reg.add({"probe", RunsOn::main, [](const Args& a) -> Answer {
                 Json out;
                 out["id"] = a.u32("id");
                 out["cols"] = a.u16("cols");
                 out["cwd"] = a.opt_path("cwd") ? Json(*a.opt_path("cwd")) : Json(nullptr);
                 out["offset"] = a.opt_u64("offset") ? Json(*a.opt_u64("offset")) : Json(nullptr);
                 out["path"] = a.path("path");
                 return out;
             }});
    command::Runtime rt(1, 1);
    command::Dispatcher d(reg, rt, nullptr);
    struct Case {
        std::string_view name;
        // A braced list of pairs that each start with a string becomes an object, so {{"cols", 1}}
        // means {"cols":1}.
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
            // An invalid-path error is let off naming the command; the other errors here must
            // quote it.
            if (c.expect != "invalid-path") {
                EXPECT_NE(got->error().find("\"probe\""), std::string::npos);
            }
        }
    }
}

TEST(Dispatch, PoolAnswersArriveInCompletionOrder) {
    command::CommandRegistry reg;
    reg.add({"slow", RunsOn::pool, [](const Args&) -> Answer {
                 std::this_thread::sleep_for(300ms);
                 return Json("slow");
             }});
    reg.add({"fast", RunsOn::pool, [](const Args&) -> Answer { return Json("fast"); }});
    reg.add({"nothing", RunsOn::worker, [](const Args&) -> Answer { return Json(nullptr); }});
    reg.add({"throws", RunsOn::pool, [](const Args&) -> Answer { throw std::runtime_error("boom"); }});
    command::Runtime rt(4, 1);
    command::Dispatcher d(reg, rt, nullptr);
    Answers answers;
    // Sent first but asleep for 300 ms, so it must come in last; answers given in dispatch order
    // would put it ahead of the rest.
    d.dispatch("slow", Json::object(), answers.for_call("slow"));
    d.dispatch("fast", Json::object(), answers.for_call("fast"));
    d.dispatch("nothing", Json::object(), answers.for_call("nothing"));
    d.dispatch("throws", Json::object(), answers.for_call("throws"));
    // All four must be in before the list is read without its lock, and before answers is
    // destroyed, since the responders write to it.
    answers.wait(4);
    EXPECT_EQ(answers.got.back().first, "slow");
    for (auto& [tag, r] : answers.got) {
        SCOPED_TRACE(tag);
        if (tag == "throws") {
            ASSERT_FALSE(r.ok());
            EXPECT_NE(r.error().find("boom"), std::string::npos);
        } else {
            ASSERT_TRUE(r.ok());
            // Answers are JSON text: a null becomes null, and the string slow keeps its quotation
            // marks.
            EXPECT_EQ(r.value(), tag == "nothing" ? "null" : "\"" + tag + "\"");
        }
    }
}

TEST(Dispatch, UnserialisableAnswerIsAnError) {
    command::CommandRegistry reg;
    // The bytes FF and FE never occur in UTF-8, so the library cannot write this string as JSON.
    reg.add({"bad", RunsOn::main, [](const Args&) -> Answer { return Json(std::string("\xff\xfe")); }});
    command::Runtime rt(1, 1);
    command::Dispatcher d(reg, rt, nullptr);
    std::optional<base::Result<std::string>> got;
    d.dispatch("bad", Json::object(), [&](auto r) { got = std::move(r); });
    ASSERT_TRUE(got && !got->ok());
    EXPECT_NE(got->error().find("serialise"), std::string::npos);
}

// A long string answer (a file's text) is written by a faster path than the JSON library's; its
// text must be the library's to the byte, and text that is not UTF-8 still an error.
TEST(Dispatch, LongStringAnswersAreTheLibrarysText) {
    // At 5000 characters this is beyond the 4095 of the case named as just under the long path.
    // That case doubles to 8190 when its quotation marks are escaped, so it is short going in and
    // long coming out.
    const std::string filler(5000, 'x');
    struct Case {
        std::string_view name;
        std::string text;
        bool ok;
    } cases[] = {
        {"plain", filler, true},
        {"every escape", filler + "\"\\\b\f\n\r\t/" + std::string("\0\x01\x1f\x7f", 4) + filler, true},
        {"escapes at both ends", "\"" + filler + "\n", true},
        {"two, three and four byte characters", filler + "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", true},
        {"just under the long path", std::string(4095, '"'), true},
        {"a stray byte", filler + "\xff", false},
        {"a cut character at the end", filler + "\xe2\x82", false},
        {"an encoded surrogate", filler + "\xed\xa0\x80", false},
        {"an overlong slash", filler + "\xc0\xaf", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        command::CommandRegistry reg;
        // Capturing the case by reference works because a main-thread handler runs before
        // dispatch() returns.
        reg.add({"text", RunsOn::main, [&](const Args&) -> Answer { return Json(c.text); }});
        command::Runtime rt(1, 1);
        command::Dispatcher d(reg, rt, nullptr);
        std::optional<base::Result<std::string>> got;
        d.dispatch("text", Json::object(), [&](auto r) { got = std::move(r); });
        ASSERT_TRUE(got.has_value());
        if (!c.ok) {
            ASSERT_FALSE(got->ok());
            EXPECT_NE(got->error().find("serialise"), std::string::npos);
            continue;
        }
        ASSERT_TRUE(got->ok()) << got->error();
        // Compared byte for byte with the library's text, then parsed back to show that nothing
        // was lost.
        EXPECT_EQ(got->value(), Json(c.text).dump());
        EXPECT_EQ(Json::parse(got->value()).get<std::string>(), c.text);
    }
}

TEST(Dispatch, LongGitWorkNeverHoldsThePoolOrTheWorkers) {
    // More long git commands than the git lane has threads, each held until the end: the pool's
    // and the workers' commands must still answer, and every held one answers once let go.
    std::mutex m;
    std::condition_variable cv;
    // Guarded by m; the plan handlers wait until it is true.
    bool let_go = false;
    command::CommandRegistry reg;
    reg.add({"plan", RunsOn::git, [&](const Args&) -> Answer {
                 std::unique_lock l(m);
                 cv.wait(l, [&] { return let_go; });
                 return Json("plan");
             }});
    reg.add({"read", RunsOn::pool, [](const Args&) -> Answer { return Json("read"); }});
    reg.add({"quit", RunsOn::worker, [](const Args&) -> Answer { return Json("quit"); }});
    command::Runtime rt(2, 1, 2);
    command::Dispatcher d(reg, rt, nullptr);
    Answers answers;
    for (int i = 0; i < 6; ++i) d.dispatch("plan", Json::object(), answers.for_call("plan"));
    for (int i = 0; i < 4; ++i) d.dispatch("read", Json::object(), answers.for_call("read"));
    d.dispatch("quit", Json::object(), answers.for_call("quit"));
    // Four reads and one quit make five, while no plan can answer yet. A timeout only leaves
    // wait(), so the test still goes on to release the held handlers.
    answers.wait(5);
    {
        std::lock_guard l(answers.m);
        for (auto& [tag, r] : answers.got) EXPECT_NE(tag, "plan");
    }
    {
        // Set under the mutex so a handler that has just found it false cannot miss the wake-up
        // that follows.
        std::lock_guard l(m);
        let_go = true;
    }
    cv.notify_all();
    // The five answers from before plus the six plans.
    answers.wait(11);
    EXPECT_EQ(std::count_if(answers.got.begin(), answers.got.end(), [](auto& a) { return a.first == "plan"; }), 6);
}
