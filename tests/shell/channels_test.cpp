#include "shell/channels.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <functional>
#include <thread>
#include <utility>
#include <vector>

#include "base/utf8.h"
#include "shell/channel_text.h"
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
    std::vector<std::pair<uint64_t, std::string>> json;
    // While set, the page is still working on every batch it was given: their ends wait here.
    bool busy = false;
    std::vector<std::function<void()>> unfinished;
    shell::ChannelHub hub{[this](std::string meta, std::string texts, std::function<void()> done) {
        size_t at = 0;
        for (const auto& group : nlohmann::json::parse(meta)) {
            for (const auto& piece : group[1]) {
                if (piece.is_array()) {  // a JSON piece: kept as its JSON text
                    json.emplace_back(group[0].get<uint64_t>(), piece[0].dump());
                    continue;
                }
                if (piece.is_object()) {  // text, measured in UTF-16 code units
                    size_t bytes = 0;
                    for (size_t units = piece["t"].get<size_t>(); units > 0; ++bytes) {
                        auto c = static_cast<unsigned char>(texts[at + bytes]);
                        if ((c & 0xC0) != 0x80) units -= c >= 0xF0 ? 2 : 1;
                    }
                    while (at + bytes < texts.size() && (static_cast<unsigned char>(texts[at + bytes]) & 0xC0) == 0x80) ++bytes;
                    got.emplace_back(group[0].get<uint64_t>(), texts.substr(at, bytes));
                    at += bytes;
                    continue;
                }
                size_t n = piece.get<size_t>();
                std::string text = texts.substr(at, n);
                at += n;
                gsize len = 0;
                guchar* raw = g_base64_decode(text.c_str(), &len);
                got.emplace_back(group[0].get<uint64_t>(), std::string(reinterpret_cast<char*>(raw), len));
                g_free(raw);
            }
        }
        if (busy)
            unfinished.push_back(std::move(done));
        else
            shell::post_main(std::move(done));
    }};

    // The page finishes the batches it held, in order.
    void finish() {
        busy = false;
        for (auto& done : std::exchange(unfinished, {})) done();
    }

    Page() { shell::mark_main_thread(); }
    // Deliveries still posted to the main loop end here, while the hub exists.
    ~Page() {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
    }

    // A channel as the page makes it: announced, then named by a command.
    command::ChannelPtr open(uint64_t id, bool text = false) {
        nlohmann::json args{{"id", id}};
        if (text) args["text"] = true;
        EXPECT_TRUE(hub.page_call("open", args).ok());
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
    // What a channel received, counted without joining it: waits check this on every turn.
    size_t size_of(uint64_t id) const {
        size_t n = 0;
        for (const auto& [ch, data] : got)
            if (ch == id) n += data.size();
        return n;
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
    bool all = page.pump_until([&] { return page.size_of(1) == kPiece * kPieces; });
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
    bool finished = page.pump_until([&] { return done.load() && page.size_of(9) == (4u << 20); });
    if (!finished) page.hub.new_document();  // lets a stuck producer go
    producer.join();
    EXPECT_TRUE(finished);
    EXPECT_EQ(page.bytes_of(1), "");
}

TEST(Channels, AnEchoIsNotHeldBehindAFloodThePageIsStillWorkingOn) {
    Page page;
    auto flood = page.open(1);
    auto echo = page.open(2);
    page.busy = true;
    std::string sent;
    // The flood's reader goes on while the page works: each read after a batch went out sends
    // the next, until two are in the page.
    for (size_t batches = 1; batches <= 2; ++batches) {
        for (int i = 0; i < 6; ++i) {
            std::string piece(256 << 10, static_cast<char>('a' + sent.size() % 26));
            flood->send_bytes(piece);
            sent += piece;
        }
        ASSERT_TRUE(page.pump_until([&] { return page.unfinished.size() == batches; }));
    }
    echo->send_bytes("e");
    ASSERT_TRUE(page.pump_until([&] { return page.bytes_of(2) == "e"; }));
    // Only that one light script passed the limit: the flood waits for the page.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    EXPECT_EQ(page.unfinished.size(), 3u);
    echo->send_bytes("f");
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    EXPECT_EQ(page.bytes_of(2), "e");

    page.finish();
    ASSERT_TRUE(page.pump_until([&] { return page.size_of(1) == sent.size() && page.bytes_of(2) == "ef"; }));
    EXPECT_TRUE(page.bytes_of(1) == sent) << "the flood arrived out of order";
}

TEST(Channels, AFloodsReadsWaitForItsDeliveryUnlessABatchHasQueued) {
    Page page;
    auto flood = page.open(1);
    auto echo = page.open(2);
    page.busy = true;
    std::string sent;
    auto send = [&](size_t n) {
        std::string piece(n, static_cast<char>('a' + sent.size() % 26));
        flood->send_bytes(piece);
        sent += piece;
    };
    send(4096);
    ASSERT_TRUE(page.pump_until([&] { return page.unfinished.size() == 1; }));
    // Reads as a terminal's reader makes them while that delivery is in the page: they wait for
    // it rather than go as a delivery of their own.
    for (int i = 0; i < 8; ++i) send(4096);
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    EXPECT_EQ(page.unfinished.size(), 1u);
    EXPECT_EQ(page.size_of(1), 4096u);
    // Once a batch's worth has queued it goes at once, up to the deliveries the page may hold.
    send(shell::ChannelHub::kBatchBytes);
    ASSERT_TRUE(page.pump_until([&] { return page.size_of(1) == sent.size(); }));
    EXPECT_EQ(page.unfinished.size(), 2u);
    // Another channel's echo does not wait for the flood's deliveries, and takes none of its bytes.
    const size_t delivered = sent.size();
    send(4096);
    echo->send_bytes("e");
    ASSERT_TRUE(page.pump_until([&] { return page.bytes_of(2) == "e"; }));
    EXPECT_EQ(page.size_of(1), delivered);
    EXPECT_EQ(page.unfinished.size(), 3u);

    page.finish();
    ASSERT_TRUE(page.pump_until([&] { return page.size_of(1) == sent.size() && page.unfinished.empty(); }));
    EXPECT_TRUE(page.bytes_of(1) == sent) << "the flood arrived out of order";
}

TEST(Channels, AFloodGathersItsReadsForAMomentAfterEachDelivery) {
    Page page;
    auto flood = page.open(1);
    std::string sent;
    auto send = [&](size_t n) {
        std::string piece(n, static_cast<char>('a' + sent.size() % 26));
        flood->send_bytes(piece);
        sent += piece;
    };
    auto settle = [] {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
    };
    page.hub.set_gather_window(std::chrono::hours(1));
    settle();
    // The first read of a quiet channel goes at once, and the page acknowledges it.
    send(4096);
    ASSERT_TRUE(page.pump_until([&] { return page.size_of(1) == 4096; }));
    settle();
    // Reads right after that delivery wait for more, though nothing of the channel is in the page.
    for (int i = 0; i < 8; ++i) send(4096);
    settle();
    EXPECT_EQ(page.size_of(1), 4096u);
    // A batch's worth goes without waiting for the window to end.
    send(shell::ChannelHub::kBatchBytes);
    ASSERT_TRUE(page.pump_until([&] { return page.size_of(1) == sent.size(); }));
    settle();
    // A read in the window goes once it ends, with no read after it to send it.
    page.hub.set_gather_window(std::chrono::milliseconds(50));
    settle();
    send(4096);
    ASSERT_TRUE(page.pump_until([&] { return page.size_of(1) == sent.size(); }));
    // Output after a pause (here: no window at all) goes at once.
    page.hub.set_gather_window(std::chrono::milliseconds(0));
    settle();
    send(1);
    settle();
    EXPECT_EQ(page.size_of(1), sent.size());
    EXPECT_TRUE(page.bytes_of(1) == sent) << "the flood arrived out of order";
}

TEST(Channels, AChannelResumedInItsGatheringWindowStillSendsWhatItHolds) {
    Page page;
    auto flood = page.open(1);
    page.hub.set_gather_window(std::chrono::milliseconds(50));
    flood->send_bytes("first ");
    ASSERT_TRUE(page.pump_until([&] { return page.bytes_of(1) == "first "; }));
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    // Paused and resumed right after a delivery: nothing more is read, nothing else is acknowledged.
    page.hub.set_paused(1, true);
    flood->send_bytes("held");
    page.hub.set_paused(1, false);
    ASSERT_TRUE(page.pump_until([&] { return page.bytes_of(1) == "first held"; }));
}

TEST(Channels, TracesFollowAnEchoFromItsQueueToThePage) {
    Page page;
    auto flood = page.open(1);
    auto echo = page.open(2);
    page.hub.set_tracing(true);
    flood->send_bytes(std::string(128 << 10, 'x'));  // not an echo: too long
    echo->send_bytes("k");
    ASSERT_TRUE(page.pump_until([&] { return page.bytes_of(2) == "k" && page.size_of(1) == (128u << 10); }));
    ASSERT_TRUE(page.pump_until([&] { return page.unfinished.empty(); }));
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    auto traces = page.hub.take_traces();
    ASSERT_EQ(traces.size(), 1u);
    EXPECT_EQ(traces[0].id, 2u);
    EXPECT_LE(traces[0].queued, traces[0].sent);
    EXPECT_LE(traces[0].sent, traces[0].handled);
    EXPECT_TRUE(page.hub.take_traces().empty());
    page.hub.set_tracing(false);
    echo->send_bytes("l");
    ASSERT_TRUE(page.pump_until([&] { return page.bytes_of(2) == "kl"; }));
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    EXPECT_TRUE(page.hub.take_traces().empty());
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
        {"open without an id", "open", nlohmann::json::object(), "invalid arguments for channel open: expected {id, text?}"},
        {"open of id 0", "open", {{"id", 0}}, "invalid arguments for channel open: expected {id, text?}"},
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

TEST(Channels, TextOfAByteStreamDoesNotDependOnWhereItWasCut) {
    struct Case {
        std::string_view name;
        std::string bytes;
        std::string want;  // whole, as the page's TextDecoder reads it
    };
    const Case cases[] = {
        {"ascii and colour", "ls \x1b[01;34mdir\x1b[0m\r\n", "ls \x1b[01;34mdir\x1b[0m\r\n"},
        {"two, three and four bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80!", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80!"},
        {"a stray continuation byte", "a\x80" "b", "a\xEF\xBF\xBD" "b"},
        {"a lead cut off by ascii", "\xE2\x82x", "\xEF\xBF\xBDx"},
        {"overlong and surrogate", "\xC0\xAF\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"past U+10FFFF", "\xF4\x90\x80\x80z", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDz"},
        {"open at the end", "ok\xF0\x9F\x98", "ok\xEF\xBF\xBD"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(base::lossy_utf8(c.bytes), c.want);
        // Every cut into two pieces, and one byte at a time.
        for (size_t cut = 0; cut <= c.bytes.size(); ++cut) {
            shell::Utf8Stream s;
            std::string got = s.push(std::string_view(c.bytes).substr(0, cut));
            got += s.push(std::string_view(c.bytes).substr(cut));
            got += s.finish();
            EXPECT_EQ(got, c.want) << "cut at " << cut;
            // The same by the way that hands a piece's own string back.
            shell::Utf8Stream t;
            got = t.take(c.bytes.substr(0, cut));
            got += t.take(c.bytes.substr(cut));
            got += t.finish();
            EXPECT_EQ(got, c.want) << "taken, cut at " << cut;
        }
        shell::Utf8Stream s;
        std::string got;
        for (char b : c.bytes) got += s.push(std::string_view(&b, 1));
        EXPECT_EQ(got + s.finish(), c.want);
    }
    EXPECT_EQ(shell::utf16_length("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"), 5u);
}

TEST(Channels, Utf16LengthCountsCodeUnitsAtEveryAlignment) {
    struct Case {
        std::string_view name;
        std::string text;
        size_t units;
    };
    const Case cases[] = {
        {"empty", "", 0},
        {"ascii", "ls -l\r\n", 7},
        {"two, three and four bytes", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", 5},
        {"four-byte sequences only", "\xF0\x9F\x98\x80\xF0\x9F\x98\x81\xF0\x9F\x98\x82", 6},
        {"U+FFFD", "\xEF\xBF\xBD", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(shell::utf16_length(c.text), c.units);
        // The same text at every offset and repeated past a word: the count is the sum.
        for (size_t pad = 0; pad < 17; ++pad) {
            std::string text = std::string(pad, 'x') + c.text + c.text + c.text;
            EXPECT_EQ(shell::utf16_length(text), pad + 3 * c.units) << "after " << pad << " bytes";
        }
        // Long enough that the counts of many blocks are added up, more than once.
        std::string many;
        for (size_t k = 0; many.size() < (64u << 10); ++k) many += c.text + std::string(k % 7, 'y');
        size_t units = 0;
        for (unsigned char b : many) units += ((b & 0xC0) != 0x80) + (b >= 0xF0);
        EXPECT_EQ(shell::utf16_length(many), units);
    }
}

TEST(Channels, TextsBecomeTheUtf16ThePageMakesOfThem) {
    struct Case {
        std::string_view name;
        std::string text;
        bool ascii;
    };
    const Case cases[] = {
        {"empty", "", true},
        {"ascii and colour", "ls \x1b[01;34mdir\x1b[0m\r\n", true},
        {"two and three bytes", "caf\xC3\xA9 \xE2\x82\xAC", false},
        {"four bytes: a surrogate pair", "\xF0\x9F\x98\x80", false},
        {"the highest scalar values", "\xEF\xBF\xBD\xF4\x8F\xBF\xBF\xED\x9F\xBF", false},
        {"DEL", "\x7F", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // At every offset after ASCII, and repeated past a word, as a batch of many pieces is.
        for (size_t pad = 0; pad < 9; ++pad) {
            std::string text = std::string(pad, 'x') + c.text + "-" + c.text + c.text;
            EXPECT_EQ(shell::is_ascii(text), c.ascii);
            glong units = 0;
            gunichar2* want = g_utf8_to_utf16(text.data(), static_cast<glong>(text.size()), nullptr, &units, nullptr);
            ASSERT_NE(want, nullptr);
            std::u16string got(text.size(), u'\0');
            got.resize(shell::to_utf16(text, got.data()));
            EXPECT_EQ(got, std::u16string(reinterpret_cast<const char16_t*>(want), static_cast<size_t>(units)))
                << "after " << pad << " bytes";
            EXPECT_EQ(got.size(), shell::utf16_length(text));
            g_free(want);
        }
    }
}

TEST(Channels, TextChannelDeliversDecodedTextInOrder) {
    Page page;
    auto text = page.open(1, true);
    auto raw = page.open(2);
    text->send_bytes("caf\xC3");  // the sequence ends in the next read
    text->send_bytes("\xA9 \xE2\x82");
    raw->send_bytes("\xC3");
    text->send_bytes("\xAC\x80");
    ASSERT_TRUE(page.pump_until([&] { return page.bytes_of(1) == "caf\xC3\xA9 \xE2\x82\xAC\xEF\xBF\xBD"; }))
        << page.bytes_of(1);
    EXPECT_EQ(page.bytes_of(2), "\xC3");  // a byte channel is left as it was

    // NUL cannot travel in a page string outside JSON: that piece goes as a JSON string.
    text->send_bytes(std::string("a\0b", 3));
    // The end of the output closes a sequence left open, then arrives as an empty piece.
    text->send_bytes("\xF0\x9F");
    text->send_bytes({});
    ASSERT_TRUE(page.pump_until([&] { return !page.json.empty() && page.got.back().second.empty(); }));
    EXPECT_EQ(page.json.front(), (std::pair<uint64_t, std::string>{1, "\"a\\u0000b\""}));
    std::vector<std::string> tail;
    for (auto it = page.got.end() - 2; it != page.got.end(); ++it) tail.push_back(it->second);
    EXPECT_EQ(tail, (std::vector<std::string>{"\xEF\xBF\xBD", ""}));

    auto bad = page.hub.page_call("open", {{"id", 3}, {"text", "yes"}});
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error(), "invalid arguments for channel open: expected {id, text?}");
}

// Quitting during a flood: the window takes the view with it while a terminal's reader still
// sends and waits for room. The reader is let go, refused from then on, and nothing more is
// handed to the destroyed view (which held a pointer to it before).
TEST(Channels, AFloodsReaderIsLetGoWhenTheViewIsDestroyed) {
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
    shell::mark_main_thread();
    GtkWidget* view = webkit_web_view_new();
    g_object_ref_sink(view);
    shell::ChannelHub hub(WEBKIT_WEB_VIEW(view));
    ASSERT_TRUE(hub.page_call("open", {{"id", 1}}).ok());
    auto ch = hub.make(1);
    ASSERT_TRUE(ch);
    // The page holds the flood, as a pane behind on its parsing does: the queue fills up.
    hub.set_paused(1, true);
    std::atomic<bool> refused{false};
    std::thread reader([&] {
        const std::string piece(64 << 10, 'x');
        while (ch->send_bytes(piece)) {
        }
        refused = true;
    });
    auto until = [](auto done) {
        for (auto end = Clock::now() + std::chrono::seconds(10); Clock::now() < end;) {
            if (done()) return true;
            g_main_context_iteration(nullptr, FALSE);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return done();
    };
    ASSERT_TRUE(until([&] { return hub.queued_bytes(1) >= (4u << 20); }));
    EXPECT_FALSE(refused.load());

    gtk_widget_destroy(view);
    g_object_unref(view);
    if (!until([&] { return refused.load(); })) {
        reader.detach();  // still waiting for room that never comes
        FAIL() << "the reader was not let go";
    }
    reader.join();
    EXPECT_EQ(hub.queued_bytes(1), 0u);
    EXPECT_FALSE(ch->send_bytes("late"));
    hub.set_paused(1, false);
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
}
