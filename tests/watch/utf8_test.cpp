/*
 * Checks the search code's text helpers on byte strings written as hex escapes: validating and
 * repairing UTF-8, trimming, cutting a hit's text and lowering letter case. The tests share no
 * state.
 */
#include "workspace/search/utf8.h"

#include <gtest/gtest.h>

#include "workspace/search/search.h"

TEST(Utf8, ValidityAndLossyConversion) {
    struct Case {
        std::string bytes;
        bool valid;
        std::string lossy;
    };
    // U+FFFD, the replacement character, as its three UTF-8 bytes.
    const std::string r = "\xEF\xBF\xBD";
    const Case cases[] = {
        {"plain", true, "plain"},
        {"caf\xC3\xA9", true, "caf\xC3\xA9"},
        {"caf\xE9", false, "caf" + r},
        {"\xF0\x9F\x98\x80", true, "\xF0\x9F\x98\x80"},
        {"\xF0\x9F\x98", false, r},          // a cut 4-byte sequence is one replacement
        {"\xED\xA0\x80", false, r + r + r},  // a surrogate: each byte on its own
        {"\xC0\xAF", false, r + r},          // an overlong form
        {"a\xFF"
         "b",
         false, "a" + r + "b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lossy);
        EXPECT_EQ(workspace::is_valid_utf8(c.bytes), c.valid);
        EXPECT_EQ(workspace::lossy_utf8(c.bytes), c.lossy);
    }
}

TEST(Utf8, HitTextTrimsTheStartAndCutsByCharacters) {
    // The no-break space (C2 A0) is trimmed at the start, but the trailing spaces stay.
    EXPECT_EQ(workspace::hit_text(" \t\xC2\xA0x  "), "x  ");
    std::string wide;
    for (int i = 0; i < 250; ++i) wide += "\xC3\xA9";
    EXPECT_EQ(workspace::hit_text(wide).size(), 400u);  // 200 two-byte characters
    EXPECT_EQ(workspace::trim(" \xE3\x80\x80 a b \n"), "a b");
}

TEST(Utf8, LowerCase) {
    EXPECT_EQ(workspace::lower_case("MiXeD 123"), "mixed 123");
    // The literals are split because a hex escape would take the following B or b as another
    // digit.
    EXPECT_EQ(workspace::lower_case("\xC3\x9C"
                                    "BER"),
              "\xC3\xBC"
              "ber");
    // Lowering can shorten the text: three bytes become one.
    EXPECT_EQ(workspace::lower_case("\xE2\x84\xAA"), "k");  // the Kelvin sign
}
