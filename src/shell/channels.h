// Delivery of channel pieces to the page. Pieces from any thread queue per channel; the main loop
// sends what has queued up as one script, so per-call overhead is paid once per turn rather than
// once per piece. Channels with little queued (a keystroke's echo) go first, so a flooding
// terminal does not delay the others. A channel whose last delivery the page is still handling,
// or went out only a moment ago, waits for that (or for a batch's worth), so a flood goes in few
// large deliveries rather than one per read or per acknowledgement. A producer off the main
// thread waits while its channel has too much queued, which slows a fast terminal instead of
// growing memory without bound.
//
// The page may pause a channel: its pieces stay queued and are not delivered, so once its queue is
// full its producer waits (a terminal's reader stops reading, as a terminal that is not read).
//
// The hub's parts: its life and the page's calls (channels.cpp), queueing (channel_queue.cpp),
// fair scheduling (channel_schedule.cpp), a delivery and its acknowledgement (channel_flush.cpp),
// the wire format (channel_wire.h), text decoding (channel_text.h) and the knobs of benchmarks
// and tests (channel_knobs.cpp).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "command/channel.h"
#include "shell/channel_wire.h"
#include "shell/page_call.h"

typedef struct _WebKitWebView WebKitWebView;

namespace shell {

class PageDelivery;

class ChannelHub {
public:
    // Hands one batch to the page (main thread); `done` must be called once, on the main thread,
    // when the page has handled it or failed to.
    using Send = std::function<void(std::string meta, std::string texts, std::function<void()> done)>;

    // Delivers to the page of `view` through a fixed function of its bridge.
    explicit ChannelHub(WebKitWebView* view);
    explicit ChannelHub(Send send) : m_send(std::move(send)) {}

    // A channel bound to the current page; it goes dead when the page is replaced. Null when the
    // current page never opened a channel of this id.
    command::ChannelPtr make(uint64_t id);

    // Main thread: a new document was committed (or the page's process ended); every channel of
    // the old page is dead and its queued pieces are dropped.
    void new_document();

    // Main thread: the view is gone for good (the window closed at exit). As a new document, and
    // nothing is handed to the page any more; a producer waiting for room is let go.
    void close();

    // Main thread: a call of the page about its channels. "open" {id, text?} makes an id known (a
    // page's channel announces itself as it is made); with text its byte pieces are decoded as
    // UTF-8 on the way and reach the page as strings; "flow" {id, paused} pauses or resumes delivery of
    // one channel; ids the page did not open are ignored.
    base::Result<std::string> page_call(const std::string& name, const nlohmann::json& args);
    void set_paused(uint64_t id, bool paused);

    // Bytes queued for one channel (tests).
    size_t queued_bytes(uint64_t id);

    // Raw bytes per delivery: bounds how long the page is held. Smaller batches let a command's
    // answer through sooner where the page only counts the bytes, but a terminal pane then parses
    // its flood more slowly: each delivery waits for a turn between the emulator's own tasks.
    static constexpr size_t kBatchBytes = 256u << 10;
    // After a delivery a channel gathers its reads this long (or until a batch's worth has
    // queued): the page acknowledges a flood's deliveries within a fraction of a millisecond, and
    // sending what had queued at each acknowledgement made some 30 deliveries a MiB, each costing
    // both processes' main threads and their message threads a fixed share. Output that follows
    // a pause (an echo) is not held: its channel delivered longer ago than this.
    static constexpr std::chrono::milliseconds kGatherWindow{8};
    // Deliveries the page may be working on. One more, of light channels alone, may pass that
    // limit: a keystroke's echo in one terminal must not wait for another terminal's flood.
    static constexpr int kMaxInFlight = 2;

    // Queues a piece behind `pieces`. Bytes are a stream, so a non-empty byte piece joins a
    // non-empty byte piece before it while that stays under `limit` bytes: the page then decodes
    // and handles one piece per batch instead of one per read. An empty piece (the end of the
    // output) and JSON pieces keep their own place.
    static void enqueue(std::deque<command::ChannelPiece>& pieces, command::ChannelPiece&& piece, size_t limit);

    // ---- Knobs for benchmarks and tests (channel_knobs.cpp) ----

    // Benchmarks only: at most this many pieces per delivery script (0: no limit), to measure
    // what batching gains.
    void set_pieces_per_script(size_t n);
    // Benchmarks only: the raw bytes a delivery script takes before it is full, which is also
    // how much a channel that delivered a moment ago sends without waiting; answers the old.
    size_t set_batch_bytes(size_t n);
    // Benchmarks only: another limit of deliveries in flight (0: the default); answers the old.
    int set_max_in_flight(int n);
    // Benchmarks only: with a view, whether batches go through the page process's extension.
    bool set_page_extension(bool on);
    // Tests only: another gathering window (zero: none).
    void set_gather_window(std::chrono::milliseconds window);

    // Benchmarks only: when a keystroke's echo (a small piece reaching an idle channel) was
    // queued, sent to the page and handled there, as milliseconds since the epoch so the page's
    // clock can be set beside them. `take_traces` answers the ones handled since its last call.
    struct Trace {
        uint64_t id;
        double queued, sent, handled;
    };
    void set_tracing(bool on);
    std::vector<Trace> take_traces();

private:
    struct Queue {
        std::deque<command::ChannelPiece> pieces;
        size_t bytes = 0;
    };

    using Clock = std::chrono::steady_clock;

    bool push(uint64_t generation, uint64_t id, command::ChannelPiece&& piece);
    void post_flush_locked(bool light = false);
    // Whether a channel's queue may go now: not paused, and either a batch's worth queued or
    // nothing of it in the page and its last delivery not just gone.
    bool ready_locked(uint64_t id, const Queue& q) const;
    // A channel that delivered a moment ago gathers what it reads for its next delivery.
    bool gathering_locked(uint64_t id) const;
    // Ready channels with nothing in the page and little queued: a keystroke's echo, not a flood.
    bool light_locked(uint64_t id, const Queue& q) const;
    // Whether a delivery may go now (and claims it when so).
    bool claim_flush_locked();
    // Makes sure the main loop looks again when the window of a gathering channel ends.
    void post_gathered_locked(uint64_t id);
    void arm_gathering_locked();
    // The next delivery's pieces, taken out of their queues; `raw` and `pieces` grow by what
    // was taken.
    std::vector<BatchGroup> take_locked(bool light_only, size_t& raw, size_t& pieces);
    void flush();  // main thread
    void delivered(uint64_t generation, const std::vector<uint64_t>& ids);  // main thread
    void gathered();  // main thread
    size_t active_bytes_locked() const;
    static double trace_clock_ms();  // milliseconds since the epoch

    std::shared_ptr<PageDelivery> m_delivery;  // with a view: its way into the page
    Send m_send;
    std::mutex m_mutex;
    std::condition_variable m_room;
    std::map<uint64_t, Queue> m_queues;  // only channels with pieces waiting
    std::set<uint64_t> m_known;          // ids the current page opened
    std::set<uint64_t> m_paused;         // of the current page
    std::set<uint64_t> m_text;           // ids whose byte pieces reach the page as text
    size_t m_queued_bytes = 0;
    uint64_t m_last_served = 0;  // where the round over busy channels goes on
    uint64_t m_generation = 1;
    bool m_flush_posted = false;
    int m_in_flight = 0;
    std::map<uint64_t, int> m_in_flight_of;  // of the current page: deliveries holding each channel
    std::map<uint64_t, Clock::time_point> m_sent_at;  // of the current page: each channel's last delivery
    std::optional<Clock::time_point> m_gather_due;     // the earliest look the main loop will take
    std::chrono::milliseconds m_gather = kGatherWindow;
    bool m_tracing = false;
    std::map<uint64_t, double> m_traced;  // channel: when its traced piece was queued
    std::vector<Trace> m_traces;
    std::atomic<size_t> m_pieces_per_script{0};
    std::atomic<size_t> m_batch_bytes{kBatchBytes};
    std::atomic<int> m_max_in_flight{kMaxInFlight};
    bool m_closed = false;
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);  // expires with the hub
    // Last, so that it is disconnected before anything it would reach is destroyed.
    std::optional<ViewGone> m_view_gone;
};

}  // namespace shell
