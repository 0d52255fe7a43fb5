#include "workspace/search/utf8.h"

#include <gtest/gtest.h>

#include "workspace/search/search.h"

TEST(Utf8, HitTextTrimsTheStartAndCutsByCharacters) {
    EXPECT_EQ(workspace::hit_text(" \t\xC2\xA0x  "), "x  ");
    std::string wide;
    for (int i = 0; i < 250; ++i) wide += "\xC3\xA9";
    EXPECT_EQ(workspace::hit_text(wide).size(), 400u);  // 200 two-byte characters
    EXPECT_EQ(workspace::trim(" \xE3\x80\x80 a b \n"), "a b");
}

TEST(Utf8, LowerCase) {
    EXPECT_EQ(workspace::lower_case("MiXeD 123"), "mixed 123");
    EXPECT_EQ(workspace::lower_case("\xC3\x9C"
                                    "BER"),
              "\xC3\xBC"
              "ber");
    EXPECT_EQ(workspace::lower_case("\xE2\x84\xAA"), "k");  // the Kelvin sign
}
