#include <gtest/gtest.h>

#include "release/siphash.h"
#include "release/text.h"

using namespace release;

TEST(ReleaseText, TrimsUnicodeWhiteSpaceOnly) {
    EXPECT_EQ(trim(" \t\n x y \r\n"), "x y");
    EXPECT_EQ(trim("\xE3\x80\x80x\xC2\xA0"), "x");         // U+3000 and U+00A0
    EXPECT_EQ(trim("\xE2\x80\x8Bx"), "\xE2\x80\x8Bx");      // U+200B is no White_Space
    EXPECT_EQ(trim("\x85x\x85"), "\x85x\x85");              // a stray byte is not U+0085
    EXPECT_EQ(trim("\xC2\x85x\xC2\x85"), "x");
    EXPECT_EQ(trim("   "), "");
    EXPECT_EQ(first_chars("\xC5\xBE\xC5\xBE\xC5\xBE", 2), "\xC5\xBE\xC5\xBE");
    auto lines = split_lines("a\r\nb\n\nc\n");
    EXPECT_EQ(lines, (std::vector<std::string_view>{"a", "b", "", "c"}));
}

TEST(ReleaseSipHash, MatchesPublishedVectorsAndIndependentImplementation) {
    // SipHash-2-4 with the key 00..0f over the bytes 00, 01, ... (the published test vectors).
    auto sip24 = [](size_t length) {
        SipHasher24 h(0x0706050403020100ull, 0x0f0e0d0c0b0a0908ull);
        for (size_t i = 0; i < length; ++i) h.write_u8(static_cast<uint8_t>(i));
        return h.finish();
    };
    EXPECT_EQ(sip24(0), 0x726fdb47dd0e0e31ull);
    EXPECT_EQ(sip24(1), 0x74f839c593dc67fdull);
    EXPECT_EQ(sip24(15), 0xa129ca6149be45e5ull);

    // SipHash-1-3 with the zero key, as CPython computes hash(bytes) with PYTHONHASHSEED=0.
    SipHasher13 kivo;
    kivo.write("kivo");
    EXPECT_EQ(kivo.finish(), 0xedbe0722a6276f6aull);
    std::string bytes;
    for (int i = 0; i < 64; ++i) bytes.push_back(static_cast<char>(i));
    SipHasher13 whole;
    whole.write(bytes);
    EXPECT_EQ(whole.finish(), 0x75e05fd5bbc870c6ull);
    // Fed in uneven pieces the digest is the same.
    SipHasher13 pieces;
    for (size_t at = 0, n = 1; at < bytes.size(); at += n, n = n % 7 + 1)
        pieces.write(bytes.substr(at, std::min(n, bytes.size() - at)));
    EXPECT_EQ(pieces.finish(), whole.finish());
    EXPECT_EQ(hex16(0xabc), "0000000000000abc");
}
