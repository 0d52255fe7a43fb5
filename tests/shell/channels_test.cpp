#include "shell/channels.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <functional>
#include <thread>
#include <vector>

#include "shell/main_loop.h"

TEST(Channels, ByteReadsJoinIntoOnePieceUpToTheLimit) {
    using Kind = command::ChannelPiece::Kind;
    std::deque<command::ChannelPiece> q;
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

namespace {

using Clock = std::chrono::steady_clock;

// A hub whose page is this test: every batch is decoded into (channel, bytes) pieces, and its
// delivery ends on a later turn of the main loop, as the page's would.
struct Page {
    std::vector<std::pair<uint64_t, std::string>> got;
    shell::ChannelHub hub{[this](std::string meta, std::string texts, std::function<void()> done) {
        size_t at = 0;
        for (const auto& group : nlohmann::json::parse(meta)) {
            for (const auto& piece : group[1]) {
                size_t n = piece.get<size_t>();
                std::string text = texts.substr(at, n);
                at += n;
                gsize len = 0;
                guchar* raw = g_base64_decode(text.c_str(), &len);
                got.emplace_back(group[0].get<uint64_t>(), std::string(reinterpret_cast<char*>(raw), len));
                g_free(raw);
            }
        }
        shell::post_main(std::move(done));
    }};

    Page() { shell::mark_main_thread(); }
    // Deliveries still posted to the main loop end here, while the hub exists.
    ~Page() {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
    }

    // A channel as the page makes it: announced, then named by a command.
    command::ChannelPtr open(uint64_t id) {
        EXPECT_TRUE(hub.page_call("open", {{"id", id}}).ok());
        return hub.make(id);
    }

    // Runs the main loop until `ready` holds; false after five seconds.
    bool pump_until(const std::function<bool()>& ready) {
        auto end = Clock::now() + std::chrono::seconds(5);
        while (!ready()) {
            if (Clock::now() > end) return false;
            g_main_context_iteration(nullptr, FALSE);
            std::this_thread::yield();
        }
        return true;
    }
    std::string bytes_of(uint64_t id) const {
        std::string all;
        for (const auto& [ch, data] : got)
            if (ch == id) all += data;
        return all;
    }
};

}  // namespace

TEST(Channels, PausedChannelKeepsItsPiecesUntilResumed) {
    Page page;
    auto a = page.open(1);
    auto b = page.open(2);
    page.hub.set_paused(1, true);
    a->send_bytes("one ");
    b->send_bytes("other");
    a->send_bytes("two");
    ASSERT_TRUE(page.pump_until([&] { return page.bytes_of(2) == "other"; }));
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    EXPECT_EQ(page.bytes_of(1), "");
    EXPECT_EQ(page.hub.queued_bytes(1), 7u);

    page.hub.set_paused(1, false);
    ASSERT_TRUE(page.pump_until([&] { return page.bytes_of(1) == "one two"; }));
    EXPECT_EQ(page.hub.queued_bytes(1), 0u);
}

TEST(Channels, ProducerOfAPausedChannelWaitsOnceItsQueueIsFullAndLosesNothing) {
    Page page;
    auto ch = page.open(1);
    page.hub.set_paused(1, true);
    constexpr size_t kPiece = 64 << 10, kPieces = 100;  // 6.25 MiB: more than a channel may hold
    std::atomic<size_t> sent{0};
    std::thread producer([&] {
        for (size_t i = 0; i < kPieces; ++i) {
            if (!ch->send_bytes(std::string(kPiece, static_cast<char>('a' + i % 26)))) return;
            ++sent;
        }
    });
    ASSERT_TRUE(page.pump_until([&] { return page.hub.queued_bytes(1) >= (4u << 20); }));
    // Given time, the producer stays where the limit stopped it and nothing was delivered.
    auto settle = Clock::now() + std::chrono::milliseconds(100);
    while (Clock::now() < settle) g_main_context_iteration(nullptr, FALSE);
    EXPECT_EQ(sent.load(), (4u << 20) / kPiece);
    EXPECT_EQ(page.hub.queued_bytes(1), 4u << 20);
    EXPECT_TRUE(page.got.empty());

    page.hub.set_paused(1, true);  // twice is once
    page.hub.set_paused(1, false);
    bool all = page.pump_until([&] { return page.bytes_of(1).size() == kPiece * kPieces; });
    producer.join();
    ASSERT_TRUE(all);
    std::string want;
    for (size_t i = 0; i < kPieces; ++i) want += std::string(kPiece, static_cast<char>('a' + i % 26));
    EXPECT_TRUE(page.bytes_of(1) == want) << "the bytes arrived out of order";
}

TEST(Channels, PausedChannelsDoNotHoldUpTheOthers) {
    Page page;
    std::vector<command::ChannelPtr> paused;
    // Eight full paused channels hold as much as all channels together may; a ninth still flows.
    for (uint64_t id = 1; id <= 8; ++id) {
        paused.push_back(page.open(id));
        page.hub.set_paused(id, true);
        paused.back()->send_bytes(std::string(4u << 20, 'p'));  // the main thread never waits
    }
    auto busy = page.open(9);
    std::atomic<bool> done{false};
    std::thread producer([&] {
        for (int i = 0; i < 64; ++i) busy->send_bytes(std::string(64 << 10, 'b'));
        done = true;
    });
    bool finished = page.pump_until([&] { return done.load() && page.bytes_of(9).size() == (4u << 20); });
    if (!finished) page.hub.new_document();  // lets a stuck producer go
    producer.join();
    EXPECT_TRUE(finished);
    EXPECT_EQ(page.bytes_of(1), "");
}

TEST(Channels, FlowCallsOfThePage) {
    struct Case {
        std::string_view name;
        std::string call;
        nlohmann::json args;
        std::string error;  // empty: answered null
    };
    const Case cases[] = {
        {"pause", "flow", {{"id", 3}, {"paused", true}}, ""},
        {"resume", "flow", {{"id", 3}, {"paused", false}}, ""},
        {"an id never made is ignored", "flow", {{"id", 999}, {"paused", false}}, ""},
        {"open", "open", {{"id", 4}}, ""},
        {"open without an id", "open", nlohmann::json::object(), "invalid arguments for channel open: expected {id}"},
        {"open of id 0", "open", {{"id", 0}}, "invalid arguments for channel open: expected {id}"},
        {"paused is not a flag", "flow", {{"id", 3}, {"paused", 1}}, "invalid arguments for channel flow: expected {id, paused}"},
        {"negative id", "flow", {{"id", -3}, {"paused", true}}, "invalid arguments for channel flow: expected {id, paused}"},
        {"not an object", "flow", nlohmann::json::array({3, true}), "invalid arguments for channel flow: expected {id, paused}"},
        {"unknown call", "drain", nlohmann::json::object(), "unknown channel call \"drain\""},
    };
    Page page;
    page.open(3);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = page.hub.page_call(c.call, c.args);
        if (c.error.empty()) {
            ASSERT_TRUE(r.ok()) << r.error();
            EXPECT_EQ(r.value(), "null");
        } else {
            ASSERT_FALSE(r.ok());
            EXPECT_EQ(r.error(), c.error);
        }
    }
}

TEST(Channels, OnlyChannelsThisPageOpenedCanBeNamed) {
    Page page;
    EXPECT_EQ(page.hub.make(5), nullptr);
    ASSERT_NE(page.open(5), nullptr);
    page.hub.set_paused(6, true);  // never opened: ignored, and not remembered for later
    auto six = page.open(6);
    six->send_bytes("six");
    ASSERT_TRUE(page.pump_until([&] { return page.bytes_of(6) == "six"; }));

    page.hub.new_document();  // a reload: the old page's ids mean nothing to the new one
    EXPECT_EQ(page.hub.make(5), nullptr);
}
