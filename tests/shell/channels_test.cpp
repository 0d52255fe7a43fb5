#include "shell/channels.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <vector>

namespace {

// Reads back what the page decodes: the base64 text.
std::string decode_base64(const std::string& text) {
    EXPECT_EQ(text.size() % 4, 0u);
    auto value = [](char c) -> int {
        const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        const char* p = std::strchr(alphabet, c);
        return p && c ? static_cast<int>(p - alphabet) : -1;
    };
    std::string out;
    for (size_t i = 0; i + 3 < text.size(); i += 4) {
        int v[4];
        for (int k = 0; k < 4; ++k) v[k] = text[i + k] == '=' ? 0 : value(text[i + k]);
        uint32_t n = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
        out += static_cast<char>(n >> 16);
        if (text[i + 2] != '=') out += static_cast<char>((n >> 8) & 255);
        if (text[i + 3] != '=') out += static_cast<char>(n & 255);
    }
    return out;
}

}  // namespace

TEST(Channels, BytesCrossWithoutLoss) {
    std::string all;
    for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
    all += "\"\\</script>\xe2\x80\xa8";  // quotes, backslash, a line separator
    // Every length modulo 3, so each padding case is read back.
    for (size_t len : {all.size(), all.size() - 1, all.size() - 2, size_t{0}, size_t{1}}) {
        SCOPED_TRACE(len);
        std::string text;
        shell::ChannelHub::append_base64(text, all.substr(0, len));
        EXPECT_EQ(decode_base64(text), all.substr(0, len));
    }
    std::string text;
    shell::ChannelHub::append_base64(text, all);
    // Nothing outside printable ASCII reaches the page's text.
    for (char c : text) EXPECT_TRUE(c >= 0x20 && c < 0x7f);
}

TEST(Channels, ByteReadsJoinIntoOnePieceUpToTheLimit) {
    using Kind = lib::ChannelPiece::Kind;
    std::deque<lib::ChannelPiece> q;
    auto add = [&](Kind kind, std::string data) { shell::ChannelHub::enqueue(q, {kind, std::move(data)}, 8); };
    add(Kind::bytes, "abc");
    add(Kind::bytes, "def");
    add(Kind::bytes, "ghi");   // would pass the limit: a piece of its own
    add(Kind::json, "{}");     // never joined
    add(Kind::bytes, "jk");
    add(Kind::bytes, "");      // the end of the output stays a piece of its own
    add(Kind::bytes, "l");
    std::vector<std::pair<Kind, std::string>> got;
    for (auto& p : q) got.emplace_back(p.kind, p.data);
    std::vector<std::pair<Kind, std::string>> want{
        {Kind::bytes, "abcdef"}, {Kind::bytes, "ghi"}, {Kind::json, "{}"},
        {Kind::bytes, "jk"},     {Kind::bytes, ""},    {Kind::bytes, "l"}};
    EXPECT_EQ(got, want);
}
