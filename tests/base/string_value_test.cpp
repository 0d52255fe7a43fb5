/*
 * Checks string_value, which decodes a text that is exactly one JSON string and answers nullopt
 * for the refused texts listed here. Accepted texts are compared with what the JSON library writes
 * or reads, so the library sets the expected result.
 */
#include "base/strict_json.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

using strict_json::string_value;

}  // namespace

TEST(StringValue, ReadsBackWhatTheDispatcherWrites) {
    // Every control character, the escapes, text of one to four bytes a character, separators.
    std::string all;
    for (int c = 0; c < 0x20; ++c) all += static_cast<char>(c);
    // The last value ends in three backslashes, which the library writes as six before the closing
    // quotation mark; the decoder must not take that mark as escaped.
    const std::string values[] = {
        "", all, "plain", "\"quoted\" \\back\\slash/ \x7f", "é € 😀 \u2028 \u2029", "line\r\nnext\n",
        std::string(100000, 'x') + "\"" + std::string(3, '\\'),
    };
    for (const std::string& v : values) {
        SCOPED_TRACE(v.substr(0, 40));
        std::string json = nlohmann::json(v).dump();
        EXPECT_EQ(string_value(json), v);
    }
}

TEST(StringValue, ReadsEveryEscapeAsAParserWould) {
    struct Case {
        const char* name;
        const char* json;
    };
    const Case cases[] = {
        {"solidus", R"("a\/b")"},
        {"short escapes", R"("\b\f\n\r\t\"\\")"},
        {"\\u in either case", R"("\u00e9\u00E9\u20ac")"},
        {"a surrogate pair", R"("\ud83d\ude00")"},
        {"NUL", R"("a\u0000b")"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(string_value(c.json), nlohmann::json::parse(c.json).get<std::string>());
    }
}

// Spaces outside the quotation marks are refused too, although a JSON parser would allow them.
TEST(StringValue, RefusesAllButOneString) {
    const char* cases[] = {
        "", "\"", "x", "[\"a\"]", "{\"a\":1}", "\"a\" ", " \"a\"", "\"a\"\"b\"", "\"a\"b\"",
        "\"\\x\"", "\"\\u12\"", "\"\\u12g4\"", "\"\\\"",
        // Unpaired surrogates: a high one alone or before something else, a low one alone.
        "\"\\ud83d\"", "\"\\ud83dx\"", "\"\\ud83d\\u0041\"", "\"\\ude00\"",
        "\"raw\ttab\"", "\"raw\nline\"",
    };
    for (const char* c : cases) {
        SCOPED_TRACE(c);
        EXPECT_EQ(string_value(c), std::nullopt);
    }
}
