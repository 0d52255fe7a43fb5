// Delivery of channel pieces to the page. Pieces from any thread queue per channel; the main loop
// sends what has queued up as one script, so per-call overhead is paid once per turn rather than
// once per piece. Channels with little queued (a keystroke's echo) go first, so a flooding
// terminal does not delay the others. A producer off the main thread waits while its channel has
// too much queued, which slows a fast terminal instead of growing memory without bound.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "lib/channel.h"

typedef struct _WebKitWebView WebKitWebView;

namespace shell {

class ChannelHub {
public:
    explicit ChannelHub(WebKitWebView* view) : m_view(view) {}

    // A channel bound to the current page; it goes dead when the page is replaced.
    lib::ChannelPtr make(uint64_t id);

    // Main thread: a new document was committed (or the page's process ended); every channel of
    // the old page is dead and its queued pieces are dropped.
    void new_document();

    // Benchmarks only: at most this many pieces per delivery script (0: no limit), to measure
    // what batching gains.
    void set_pieces_per_script(size_t n) { m_pieces_per_script = n; }

    // Queues a piece behind `pieces`. Bytes are a stream, so a non-empty byte piece joins a
    // non-empty byte piece before it while that stays under `limit` bytes: the page then decodes
    // and handles one piece per batch instead of one per read. An empty piece (the end of the
    // output) and JSON pieces keep their own place.
    static void enqueue(std::deque<lib::ChannelPiece>& pieces, lib::ChannelPiece&& piece, size_t limit);

private:
    struct Queue {
        std::deque<lib::ChannelPiece> pieces;
        size_t bytes = 0;
    };

    bool push(uint64_t generation, uint64_t id, lib::ChannelPiece&& piece);
    void flush();  // main thread
    static void on_evaluated(void* view, void* result, void* self);

    WebKitWebView* m_view;
    std::mutex m_mutex;
    std::condition_variable m_room;
    std::map<uint64_t, Queue> m_queues;  // only channels with pieces waiting
    size_t m_queued_bytes = 0;
    uint64_t m_last_served = 0;  // where the round over busy channels goes on
    uint64_t m_generation = 1;
    bool m_flush_posted = false;
    int m_in_flight = 0;
    std::atomic<size_t> m_pieces_per_script{0};
};

}  // namespace shell
