#include "shell/bridge.h"

#include <gtest/gtest.h>

namespace {

// A call whose arguments hold `levels` nested arrays, then a further key.
std::string nested_call(int levels) {
    return R"({"k":"invoke","c":"list_dir","a":{"deep":)" + std::string(levels, '[') +
           std::string(levels, ']') + R"(,"path":"/"}})";
}

}  // namespace

TEST(Bridge, RefusesWhatIsNotACall) {
    for (const char* text : {"", "[]", "\"text\"", "{\"c\":1}", "{\"k\":\"invoke\"}", "{\"c\":\"x\""}) {
        SCOPED_TRACE(text);
        auto call = shell::read_call(text);
        ASSERT_FALSE(call.ok());
        EXPECT_EQ(call.error(), "refused");
    }
    auto bare = shell::read_call(R"({"c":"x"})");
    ASSERT_TRUE(bare.ok());
    EXPECT_EQ(bare->args, command::Json::object());
}

TEST(Bridge, BoundsTheNestingOfAMessage) {
    const std::string limit = "the message nests deeper than 128 levels";
    std::string objects = R"({"c":"x","a":)";
    for (int i = 0; i < 50000; ++i) objects += "{\"k\":";
    objects += "1" + std::string(50000, '}') + "}";
    struct Case {
        const char* name;
        std::string text;
        bool ok;
    };
    const Case cases[] = {
        // The call object and its arguments object are two of the levels.
        {"at the limit", nested_call(shell::kMaxMessageDepth - 2), true},
        {"one past the limit", nested_call(shell::kMaxMessageDepth - 1), false},
        // Copied whole, this one overflowed the stack and ended the app.
        {"fifty thousand arrays, then a key", nested_call(50000), false},
        {"fifty thousand objects", objects, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto call = shell::read_call(c.text);
        ASSERT_EQ(call.ok(), c.ok) << (call.ok() ? "" : call.error());
        if (c.ok) {
            command::Json copy = call->args;  // what the dispatcher does with the arguments
            EXPECT_EQ(copy["path"], "/");
            EXPECT_EQ(copy.dump().size(), c.text.size() - std::string(R"({"k":"invoke","c":"list_dir","a":})").size());
        } else {
            EXPECT_EQ(call.error(), limit);
        }
    }
}

TEST(Bridge, SendsOnlyLargeValuesApartFromTheReply) {
    const size_t limit = 64;
    const std::string at_limit = "\"" + std::string(limit - 2, 'a') + "\"";
    struct Case {
        const char* name;
        base::Result<std::string> result;
        std::string reply;  // the reply's text when the value goes apart it is the marker
        bool apart;
    };
    const Case cases[] = {
        {"a small value", std::string("[1,2]"), R"({"ok":[1,2]})", false},
        {"a value at the limit", at_limit, "{\"ok\":" + at_limit + "}", false},
        {"one byte past it", "[" + at_limit + "]", R"({"push":7})", true},
        {"text of several bytes a character", "\"" + std::string(limit, 'x') + "\u00e9 é € 😀 \u2028\"", R"({"push":7})", true},
        // An error is always in the reply, however long: the page rejects with it as it stands.
        {"a long error", base::error(std::string(4 * limit, 'e')), R"({"err":")" + std::string(4 * limit, 'e') + "\"}", false},
        // Text that is not UTF-8 cannot be a string argument; the reply carries it as before.
        {"a value that is not UTF-8", "\"" + std::string(limit, '\xff') + "\"", "{\"ok\":\"" + std::string(limit, '\xff') + "\"}", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        shell::ReplyPlan plan = shell::plan_reply(c.result, 7, limit);
        EXPECT_EQ(plan.reply, c.reply);
        ASSERT_EQ(plan.pushed.has_value(), c.apart);
        // What goes apart is the value's JSON, byte for byte.
        if (c.apart) {
            EXPECT_EQ(*plan.pushed, c.result.value());
        }
    }
}
