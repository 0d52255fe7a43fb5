#include "shell/channels.h"

#include <gtest/gtest.h>

namespace {

// Reads back what `B("…")` gives the page: one character per byte.
std::string decode_js_bytes(const std::string& js) {
    EXPECT_TRUE(js.starts_with("B(\"") && js.ends_with("\")"));
    std::string out;
    for (size_t i = 3; i + 2 < js.size(); ++i) {
        if (js[i] == '\\') {
            EXPECT_EQ(js[i + 1], 'x');
            out += static_cast<char>(std::stoi(js.substr(i + 2, 2), nullptr, 16));
            i += 3;
        } else {
            out += js[i];
        }
    }
    return out;
}

}  // namespace

TEST(Channels, BytesCrossWithoutLoss) {
    std::string all;
    for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
    all += "\"\\</script>\xe2\x80\xa8";  // quotes, backslash, a line separator
    std::string js;
    shell::ChannelHub::append_piece_js(js, {lib::ChannelPiece::Kind::bytes, all});
    EXPECT_EQ(decode_js_bytes(js), all);
    // Nothing outside printable ASCII reaches the script text.
    for (size_t i = 3; i + 2 < js.size(); ++i) EXPECT_TRUE(js[i] >= 0x20 && js[i] < 0x7f);
}

TEST(Channels, JsonPiecesAreTheirText) {
    std::string js;
    shell::ChannelHub::append_piece_js(js, {lib::ChannelPiece::Kind::json, R"({"kind":"create","paths":["/a"]})"});
    EXPECT_EQ(js, R"({"kind":"create","paths":["/a"]})");
}
