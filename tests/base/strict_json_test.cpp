/*
 * Pins down what strict_json::parse accepts, refuses and keeps, partly against hand-written
 * expectations and partly against the JSON library's own parser. For the second kind, corpus()
 * supplies the texts, expect_agreement() reads a text with both parsers, and same() compares the
 * two trees when both accept it. One test takes the corpus as it stands, and another feeds
 * randomly edited copies through the same helper. The one allowed difference is a repeated key,
 * which the strict reader refuses and the library lets through.
 */
#include "base/strict_json.h"

#include <gtest/gtest.h>

#include <random>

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
    // 2.0 and 1e2 are whole in value but written as floats, and must stay floats.
    // 18446744073709551615 is 2^64 - 1, which fits only the unsigned 64-bit type.
    auto p = strict_json::parse(R"({"z":1,"a":2.0,"m":-3,"big":18446744073709551615,"e":1e2})");
    ASSERT_TRUE(p.ok);
    std::vector<std::string> keys;
    for (auto& [k, v] : p.value.items()) keys.push_back(k);
    // A key-sorted object would give a, big, e, m, z here, so this holds the reader to the order
    // of the text.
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
    // The 600 opening brackets get 600 closing ones, so the text is well-formed and only its depth
    // can be at fault.
    std::string deep(600, '[');
    deep += std::string(600, ']');
    auto p = strict_json::parse(deep);
    EXPECT_FALSE(p.ok);
    EXPECT_EQ(p.failure.kind, strict_json::FailureKind::too_deep);
    EXPECT_TRUE(strict_json::parse(" \n{\"a\" : [1, {\"b\": \"c\"}]}\n ").ok);
}

namespace {

// Same shape, same JSON types (integer, unsigned and float kept apart) and same values.
bool same(const strict_json::Json& a, const strict_json::Json& b) {
    // The type check comes first because the library's == treats 1 and 1.0 as equal. Equal sizes
    // let the walks below step both sides together without running past an end.
    if (a.type() != b.type() || a.size() != b.size()) return false;
    if (a.is_object()) {
        // Members are paired by position, so the same keys in another order count as a difference.
        auto ia = a.begin();
        for (auto ib = b.begin(); ib != b.end(); ++ia, ++ib)
            if (ia.key() != ib.key() || !same(*ia, *ib)) return false;
        return true;
    }
    if (a.is_array()) {
        for (size_t i = 0; i < a.size(); ++i)
            if (!same(a[i], b[i])) return false;
        return true;
    }
    return a == b;
}

// Texts the library's own parser reads (or refuses); the strict reader must agree on each.
const std::vector<std::string>& corpus() {
    // Built on the first call and shared after that; the mutation test asks for it twice a round.
    static const std::vector<std::string> texts = {
        R"({"version":1,"savedAt":1712345678901,"projects":["/a","/b"],"tabs":[{"path":"/a/x","draft":null}]})",
        R"([0,-0,1,-1,18446744073709551615,18446744073709551616,-9223372036854775808,-9223372036854775809])",
        R"([0.5,-0.0,1e2,1E-2,2.5e+3,1e-400,4.9e-324,0.1,123456789012345678901234567890])",
        R"(["plain","\"\\\/\b\f\n\r\t","\u0000\u001f\u00e9\u20ac","\ud83d\ude00","é€😀","\u00C9"])",
        R"({"":"","a b":{"c":[[],{}]},"z":true,"y":false,"x":null})",
        " \t\r\n[ 1 , 2 ]\n ",
        "\xEF\xBB\xBF{\"bom\":1}",
        "\"\x7f\"",
        "[\"a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\"]",
        // Backslash runs before a quotation mark: an even run ends the string, an odd one does not.
        R"(["a\\","b\\\"c","\\\\",{"k\\":"\\\"\\"}])",
        R"(["\u001b[0m\\","x"])",
        // refused by both
        "", " ", "{", "}", "[1,]", "[,1]", "{\"a\":1,}", "{\"a\" 1}", "{1:2}", "[01]", "[1.]", "[.5]",
        "[+1]", "[1e]", "[1e+]", "[-]", "[--1]", "[0x10]", "[NaN]", "[Infinity]", "[tru]", "[nul]",
        "[truex]", "\"unterminated", "\"bad \\x escape\"", "\"\\u12g4\"", "\"\\ud800\"",
        "\"\\udc00\"", "\"\\ud800\\u0041\"", "\"tab\there\"", "\"nl\nhere\"", "\"\xC0\xAF\"",
        "\"\xED\xA0\x80\"", "\"\xF4\x90\x80\x80\"", "\"\xE2\x82\"", "\"\x80\"", "\"\xFF\"",
        "[1e400]", "[-1e400]", "[1] [2]", "{} x", "\xEF\xBB{}", "/*c*/1", "[1]\x00", "'a'",
    };
    return texts;
}

void expect_agreement(const std::string& text) {
    auto mine = strict_json::parse(text);
    strict_json::Json theirs;
    bool theirs_ok = true;
    // The library reports a refusal by throwing, which becomes a flag comparable with mine.ok.
    try {
        theirs = strict_json::Json::parse(text);
    } catch (const std::exception&) {
        theirs_ok = false;
    }
    // The library keeps the last of a repeated key; refusing it is the reader's point.
    if (!mine.ok && mine.failure.kind == strict_json::FailureKind::duplicate_key) return;
    // A failed ASSERT leaves only this helper, not the test that called it, so a caller that wants
    // to stop has to look for the failure itself.
    ASSERT_EQ(mine.ok, theirs_ok) << mine.failure.message;
    if (mine.ok) {
        EXPECT_TRUE(same(mine.value, theirs)) << mine.value.dump() << " vs " << theirs.dump();
    }
}

}  // namespace

TEST(StrictJson, AgreesWithTheLibraryOnEveryText) {
    for (const std::string& text : corpus()) {
        SCOPED_TRACE(text);
        expect_agreement(text);
    }
}

// Random edits of the corpus land on every kind of malformed input; the two readers must still
// agree on what is JSON and on what it holds.
TEST(StrictJson, AgreesWithTheLibraryOnMutatedTexts) {
    // The fixed seed and the standard's exact definition of mt19937 give the same edits on each
    // run, so a failing round can be repeated.
    std::mt19937 random(20251215);
    const std::string alphabet = "{}[]\":,.-+eE0123456789 \\utrfnal\n\x01\x7f\xC3\xA9\xED\xF0";
    for (int round = 0; round < 20000; ++round) {
        std::string text = corpus()[random() % corpus().size()];
        int edits = 1 + static_cast<int>(random() % 3);
        for (int e = 0; e < edits; ++e) {
            // The position may equal the size, which lets an insertion append. Erasing or
            // replacing there does nothing, so a round may change less than its edit count.
            size_t at = text.empty() ? 0 : random() % (text.size() + 1);
            char c = alphabet[random() % alphabet.size()];
            switch (random() % 3) {
            case 0: text.insert(text.begin() + static_cast<long>(at), c); break;
            case 1: if (at < text.size()) text.erase(at, 1); break;
            default: if (at < text.size()) text[at] = c;
            }
        }
        SCOPED_TRACE(testing::PrintToString(text));
        expect_agreement(text);
        if (testing::Test::HasFailure()) return;
    }
}

TEST(StrictJson, NumbersKeepTheirKind) {
    auto p = strict_json::parse(R"([7,-7,-0,18446744073709551615,18446744073709551616,1.0,1e0])");
    ASSERT_TRUE(p.ok);
    const auto& v = p.value;
    EXPECT_TRUE(v[0].is_number_unsigned());
    // is_number_integer() is true for unsigned numbers too, so being signed takes both checks.
    EXPECT_TRUE(v[1].is_number_integer() && !v[1].is_number_unsigned());
    EXPECT_TRUE(v[2].is_number_integer() && !v[2].is_number_unsigned());  // a sign makes it signed
    EXPECT_EQ(v[3].get<uint64_t>(), 18446744073709551615ull);
    EXPECT_TRUE(v[4].is_number_float());  // too large for 64 bits
    EXPECT_TRUE(v[5].is_number_float());
    EXPECT_TRUE(v[6].is_number_float());
}

TEST(StrictJson, LargeObjectsAndLongStrings) {
    // Many keys: filled by appending, still refusing a repeat at the end.
    std::string text = "{";
    // The closing brace is left off so the same 50000 members can end once cleanly and once with a
    // repeated key.
    for (int i = 0; i < 50000; ++i) text += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":" + std::to_string(i);
    auto p = strict_json::parse(text + "}");
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(p.value.size(), 50000u);
    EXPECT_EQ(p.value["k49999"], 49999);
    auto repeated = strict_json::parse(text + ",\"k17\":0}");
    ASSERT_FALSE(repeated.ok);
    EXPECT_EQ(repeated.failure.kind, strict_json::FailureKind::duplicate_key);
    EXPECT_EQ(repeated.failure.key, "k17");

    // A long string with escapes spread through it decodes exactly.
    std::string raw, expected;
    // Each seventh step, from i = 0, adds an 11-character piece that decodes to 5 characters; the
    // six steps between add twelve plain characters, so escapes and plain runs alternate.
    for (int i = 0; i < 100000; ++i) {
        raw += i % 7 ? "ab" : "\\u001b[0m\\n";
        expected += i % 7 ? "ab" : "\x1b[0m\n";
    }
    auto s = strict_json::parse("\"" + raw + "\"");
    ASSERT_TRUE(s.ok);
    EXPECT_EQ(s.value.get<std::string>(), expected);
}

