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
