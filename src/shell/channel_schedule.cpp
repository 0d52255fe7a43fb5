// Fair scheduling: which channels' pieces go in the next delivery, and when the main loop looks
// again. Channels with little queued (a keystroke's echo) go first and whole; busy ones take
// turns after the last one served. A channel that delivered a moment ago gathers its reads for
// a while (or until a batch's worth queued), and the number of deliveries in the page is bounded.
#include <algorithm>

#include "shell/channels.h"
#include "shell/main_loop.h"

namespace shell {
namespace {

constexpr size_t kLight = 64u << 10;  // channels with no more than this go first

}  // namespace

bool ChannelHub::ready_locked(uint64_t id, const Queue& q) const {
    if (m_paused.contains(id)) return false;
    return q.bytes >= m_batch_bytes.load() || (!m_in_flight_of.contains(id) && !gathering_locked(id));
}

bool ChannelHub::gathering_locked(uint64_t id) const {
    // The benchmark of one piece per script measures pieces as they were sent.
    if (m_pieces_per_script.load() != 0) return false;
    auto it = m_sent_at.find(id);
    return it != m_sent_at.end() && Clock::now() - it->second < m_gather;
}

bool ChannelHub::light_locked(uint64_t id, const Queue& q) const {
    return q.bytes <= kLight && !m_in_flight_of.contains(id) && !m_paused.contains(id) && !gathering_locked(id);
}

void ChannelHub::post_gathered_locked(uint64_t id) {
    auto it = m_sent_at.find(id);
    if (it == m_sent_at.end()) return;
    const Clock::time_point due = it->second + m_gather;
    if (m_gather_due && *m_gather_due <= due) return;
    m_gather_due = due;
    auto wait = std::chrono::ceil<std::chrono::milliseconds>(due - Clock::now()).count();
    // The look may come after the hub is gone (the main loop outlives a test's hub).
    post_main_after(static_cast<unsigned>(std::max<decltype(wait)>(wait, 0)),
                    [this, alive = std::weak_ptr<int>(m_alive)] {
                        if (alive.lock()) gathered();
                    });
}

void ChannelHub::arm_gathering_locked() {
    for (const auto& [id, q] : m_queues)
        if (!q.pieces.empty() && !ready_locked(id, q) && !m_paused.contains(id) && !m_in_flight_of.contains(id))
            post_gathered_locked(id);
}

bool ChannelHub::claim_flush_locked() {
    if (m_flush_posted) return false;
    const int most = m_max_in_flight.load();
    bool more = false;
    for (const auto& [id, q] : m_queues)
        more = more || (ready_locked(id, q) && (m_in_flight < most || light_locked(id, q)));
    if (more) m_flush_posted = true;
    return more;
}

void ChannelHub::post_flush_locked(bool light) {
    const int most = m_max_in_flight.load();
    if (m_flush_posted || m_in_flight >= (light ? most + 1 : most)) return;
    m_flush_posted = true;
    post_main([this] { flush(); });
}

std::vector<BatchGroup> ChannelHub::take_locked(bool light_only, size_t& raw, size_t& pieces) {
    std::vector<BatchGroup> groups;
    size_t taken = 0;
    const size_t max_pieces = m_pieces_per_script.load();
    const size_t batch_bytes = m_batch_bytes.load();
    auto room = [&] { return max_pieces == 0 || pieces < max_pieces; };
    // One group per channel, its pieces in order, until the batch is full.
    auto take = [&](uint64_t id, Queue& q) {
        BatchGroup& g = groups.emplace_back(BatchGroup{id, m_text.contains(id), {}});
        while (!q.pieces.empty() && (taken < batch_bytes || g.pieces.empty()) && room()) {
            command::ChannelPiece& piece = q.pieces.front();
            taken += piece.data.size() + 1;
            raw += piece.data.size();
            q.bytes -= piece.data.size();
            m_queued_bytes -= piece.data.size();
            ++pieces;
            g.pieces.push_back(std::move(piece));
            q.pieces.pop_front();
        }
    };
    // Light channels first and whole; then the busy ones in turn after the last one served.
    for (auto& [id, q] : m_queues)
        if (light_locked(id, q) && room()) take(id, q);
    auto next = m_queues.upper_bound(m_last_served);
    for (size_t n = light_only ? 0 : m_queues.size(); n > 0 && taken < batch_bytes; --n) {
        if (next == m_queues.end()) next = m_queues.begin();
        if (!next->second.pieces.empty() && room() && ready_locked(next->first, next->second)) {
            take(next->first, next->second);
            m_last_served = next->first;
        }
        ++next;
    }
    std::erase_if(m_queues, [](const auto& entry) { return entry.second.pieces.empty(); });
    return groups;
}

void ChannelHub::gathered() {
    bool more = false;
    {
        std::lock_guard lock(m_mutex);
        // An earlier look may have been asked for after this one: only a look that is due ends.
        if (m_gather_due && Clock::now() >= *m_gather_due) m_gather_due.reset();
        if (m_closed) return;
        more = claim_flush_locked();
        arm_gathering_locked();
    }
    if (more) flush();
}

}  // namespace shell
