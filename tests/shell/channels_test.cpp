#include "shell/channels.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <vector>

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
