/*
 * Checks the encoder in two ways: by reading its output back with a small decoder, and by
 * comparing it with known pairs. The first reaches every byte value and each padding case, the
 * second catches a mistake that encoder and decoder might share.
 */
#include "base/base64.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// A plain decoder, to read the text back.
std::string decode_base64(const std::string& text) {
    EXPECT_EQ(text.size() % 4, 0u);
    auto value = [](char c) -> int {
        const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        const char* p = std::strchr(alphabet, c);
        // strchr also finds the NUL that closes the alphabet, so c is tested as well, or a NUL
        // would give 64 instead of -1.
        return p && c ? static_cast<int>(p - alphabet) : -1;
    };
    std::string out;
    for (size_t i = 0; i + 3 < text.size(); i += 4) {
        int v[4];
        for (int k = 0; k < 4; ++k) v[k] = text[i + k] == '=' ? 0 : value(text[i + k]);
        // Four values of 6 bits make 24. For "Zg==" they are 25, 32, 0 and 0, so n is 0x660000:
        // the top byte is "f", and the two "=" drop the rest.
        uint32_t n = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
        out += static_cast<char>(n >> 16);
        if (text[i + 2] != '=') out += static_cast<char>((n >> 8) & 255);
        if (text[i + 3] != '=') out += static_cast<char>(n & 255);
    }
    return out;
}

}  // namespace

TEST(Base64, EveryByteAndEveryPaddingReadsBack) {
    std::string all;
    for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
    all += "\"\\</script>\xe2\x80\xa8";  // quotes, backslash, a line separator
    // Every length modulo 3, so each padding case is read back.
    for (size_t len : {all.size(), all.size() - 1, all.size() - 2, size_t{0}, size_t{1}}) {
        SCOPED_TRACE(len);
        std::string text;
        base::append_base64(text, all.substr(0, len));
        EXPECT_EQ(decode_base64(text), all.substr(0, len));
    }
    std::string text;
    base::append_base64(text, all);
    // Only printable ASCII: safe inside any text it travels in.
    for (char c : text) EXPECT_TRUE(c >= 0x20 && c < 0x7f);
}

TEST(Base64, AsRfc4648) {
    struct Row {
        std::string_view in, out;
    } rows[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {"\xFB\xFF\xBF", "+/+/"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.in);
        EXPECT_EQ(base::base64(r.in), r.out);
    }
}

