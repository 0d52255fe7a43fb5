// Queueing: each channel's pieces wait in its own queue until a delivery takes them. A producer
// off the main thread waits while its channel, or all channels together, hold too much, and
// consecutive reads of a byte stream join into one piece.
#include <algorithm>

#include "shell/channels.h"
#include "shell/main_loop.h"

namespace shell {
namespace {

constexpr size_t kChannelHighWater = 4u << 20;  // a producer waits above this much on its channel
constexpr size_t kTotalHighWater = 32u << 20;   // or above this much on all channels together
constexpr size_t kJoinBytes = 64u << 10;        // the largest piece consecutive reads join into
constexpr size_t kTracedPiece = 64;  // the pieces a trace follows: a keystroke's echo

}  // namespace

size_t ChannelHub::active_bytes_locked() const {
    // A paused channel is bounded by its own limit; it must not hold up every other channel.
    size_t paused = 0;
    for (uint64_t id : m_paused)
        if (auto it = m_queues.find(id); it != m_queues.end()) paused += it->second.bytes;
    return m_queued_bytes - paused;
}

bool ChannelHub::push(uint64_t generation, uint64_t id, command::ChannelPiece&& piece) {
    std::unique_lock lock(m_mutex);
    if (!on_main_thread()) {
        m_room.wait(lock, [&] {
            if (m_generation != generation) return true;
            auto it = m_queues.find(id);
            size_t mine = it == m_queues.end() ? 0 : it->second.bytes;
            return mine < kChannelHighWater && active_bytes_locked() < kTotalHighWater;
        });
    }
    if (m_generation != generation) return false;
    m_queued_bytes += piece.data.size();
    Queue& q = m_queues[id];
    if (m_tracing && q.pieces.empty() && piece.data.size() <= kTracedPiece && !m_paused.contains(id))
        m_traced.try_emplace(id, trace_clock_ms());
    q.bytes += piece.data.size();
    // The benchmark of one piece per script measures pieces as they were sent.
    enqueue(q.pieces, std::move(piece), m_pieces_per_script.load() == 0 ? kJoinBytes : 0);
    // A flood's reads arrive faster than the page acknowledges its deliveries: they wait for the
    // acknowledgement and the end of the gathering window, or a batch's worth, instead of going
    // as many small deliveries, each of which costs the page a fixed share of its main thread.
    if (ready_locked(id, q))
        post_flush_locked(light_locked(id, q));
    else if (!m_paused.contains(id) && !m_in_flight_of.contains(id))
        post_gathered_locked(id);
    return true;
}

size_t ChannelHub::queued_bytes(uint64_t id) {
    std::lock_guard lock(m_mutex);
    auto it = m_queues.find(id);
    return it == m_queues.end() ? 0 : it->second.bytes;
}

void ChannelHub::enqueue(std::deque<command::ChannelPiece>& pieces, command::ChannelPiece&& piece,
                         size_t limit) {
    using Kind = command::ChannelPiece::Kind;
    if (!pieces.empty() && piece.kind == Kind::bytes && !piece.data.empty()) {
        command::ChannelPiece& last = pieces.back();
        if (last.kind == Kind::bytes && !last.data.empty() &&
            last.data.size() + piece.data.size() <= limit) {
            // Room for the whole piece at once: growing a read at a time copies it again and again.
            if (last.data.capacity() < limit) last.data.reserve(limit);
            last.data += piece.data;
            return;
        }
    }
    pieces.push_back(std::move(piece));
}

}  // namespace shell
