#include "base/strict_json.h"

#include <gtest/gtest.h>

TEST(StrictJson, RefusesDuplicateKeysAtAnyDepth) {
    struct Case {
        std::string_view name, text, key;
    } cases[] = {
        {"top", R"({"a":1,"a":2})", "a"},
        {"nested", R"({"x":{"b":[],"b":null}})", "b"},
        {"in array", R"([{"k":1},{"k":1,"k":2}])", "k"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto p = strict_json::parse(c.text);
        ASSERT_FALSE(p.ok);
        EXPECT_EQ(p.failure.kind, strict_json::FailureKind::duplicate_key);
        EXPECT_EQ(p.failure.key, c.key);
    }
    // The same key in sibling objects is fine.
    EXPECT_TRUE(strict_json::parse(R"([{"k":1},{"k":2}])").ok);
}

TEST(StrictJson, KeepsKeyOrderAndIntegerness) {
    auto p = strict_json::parse(R"({"z":1,"a":2.0,"m":-3,"big":18446744073709551615,"e":1e2})");
    ASSERT_TRUE(p.ok);
    std::vector<std::string> keys;
    for (auto& [k, v] : p.value.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"z", "a", "m", "big", "e"}));
    EXPECT_TRUE(p.value["z"].is_number_integer());
    EXPECT_FALSE(p.value["a"].is_number_integer());
    EXPECT_TRUE(p.value["m"].is_number_integer());
    EXPECT_TRUE(p.value["big"].is_number_unsigned());
    EXPECT_FALSE(p.value["e"].is_number_integer());
}

TEST(StrictJson, SyntaxErrorsAndDepth) {
    for (std::string_view bad : {"", "{", "[1,]", "{\"a\":1} x", "nul", "\"\\u12\""}) {
        SCOPED_TRACE(bad);
        auto p = strict_json::parse(bad);
        EXPECT_FALSE(p.ok);
        EXPECT_EQ(p.failure.kind, strict_json::FailureKind::syntax);
        EXPECT_FALSE(p.failure.message.empty());
    }
    std::string deep(600, '[');
    deep += std::string(600, ']');
    auto p = strict_json::parse(deep);
    EXPECT_FALSE(p.ok);
    EXPECT_EQ(p.failure.kind, strict_json::FailureKind::too_deep);
    EXPECT_TRUE(strict_json::parse(" \n{\"a\" : [1, {\"b\": \"c\"}]}\n ").ok);
}
