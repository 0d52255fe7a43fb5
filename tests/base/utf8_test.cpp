#include "base/utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

using namespace std::string_literals;

// Validity and lossy text side by side: lossy text replaces each maximal ill-formed subpart with
// one U+FFFD (the Unicode practice) and leaves valid text as it is.
TEST(Utf8, ValidityAndLossyConversion) {
    const std::string r = "\xEF\xBF\xBD";
    struct Case {
        std::string_view name;
        std::string in;
        bool valid;
        std::string lossy;
    } cases[] = {
        {"ascii", "plain text\n", true, "plain text\n"},
        {"two bytes", "caf\xC3\xA9", true, "caf\xC3\xA9"},
        {"two and three bytes", "\xC5\xBE\xE2\x96\xB8", true, "\xC5\xBE\xE2\x96\xB8"},
        {"four bytes", "\xF0\x9F\x98\x80", true, "\xF0\x9F\x98\x80"},
        {"highest code point", "\xF4\x8F\xBF\xBF", true, "\xF4\x8F\xBF\xBF"},
        // NUL is a character like any other here; callers that refuse it check for it themselves.
        {"nul", "a\0b"s, true, "a\0b"s},
        {"long ascii run then two bytes", "0123456789abcdefgh\xC3\xA9", true,
         "0123456789abcdefgh\xC3\xA9"},
        {"latin-1 byte", "caf\xE9", false, "caf" + r},
        {"lone continuation", "a\x80z", false, "a" + r + "z"},
        {"cut four bytes", "\xF0\x9F\x98", false, r},  // one replacement, not three
        {"cut four bytes after ascii", "a\xF0\x9F\x98", false, "a" + r},
        {"cut three bytes at end", "a\xE2\x96", false, "a" + r},
        {"cut three bytes then ascii", "\xE2\x96z", false, r + "z"},
        {"cut three bytes inside", "a\xE2\x82z", false, "a" + r + "z"},
        {"overlong two bytes", "\xC0\xAF", false, r + r},
        {"overlong three bytes", "\xE0\x80\xAF", false, r + r + r},
        {"surrogate", "\xED\xA0\x80", false, r + r + r},  // each byte on its own
        {"past U+10FFFF", "\xF4\x90\x80\x80", false, r + r + r + r},
        {"byte ff", "\xFF", false, r},
        {"byte ff between ascii", "a\xFF"
                                  "b",
         false, "a" + r + "b"},
        {"two bad leads", "\xFF\xFE", false, r + r},
        // Past the first sixteen ASCII bytes, which are skipped in one step.
        {"long ascii run then a cut sequence", "0123456789abcdefgh\xC3", false,
         "0123456789abcdefgh" + r},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(base::valid_utf8(c.in), c.valid);
        EXPECT_EQ(base::lossy_utf8(c.in), c.lossy);
    }
}

TEST(Utf8, LowerCase) {
    EXPECT_EQ(base::lower_case("MiXeD 123"), "mixed 123");
    EXPECT_EQ(base::lower_case("\xC3\x9C"
                               "BER"),
              "\xC3\xBC"
              "ber");
    EXPECT_EQ(base::lower_case("\xE2\x84\xAA"), "k");  // the Kelvin sign
}
