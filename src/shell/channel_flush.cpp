// A delivery's round trip: the main loop takes a batch, encodes it and hands it to the page;
// the page's acknowledgement frees the channels it held and lets the next delivery go.
#include "shell/channels.h"

namespace shell {

void ChannelHub::flush() {
    // The pieces are taken out under the lock and encoded after it, so a producer never waits
    // for the encoding of a batch.
    std::vector<BatchGroup> groups;
    size_t raw = 0;
    std::vector<Trace> traced;
    uint64_t generation;
    {
        std::lock_guard lock(m_mutex);
        m_flush_posted = false;
        generation = m_generation;
        const int most = m_max_in_flight.load();
        if (m_closed || m_queues.empty() || m_in_flight >= most + 1) return;
        // Past the limit only light channels go, in a script of their own.
        const bool light_only = m_in_flight >= most;
        size_t pieces = 0;
        groups = take_locked(light_only, raw, pieces);
        // Whatever waits for the end of its window gets a look then, however this flush came.
        arm_gathering_locked();
        if (pieces == 0) return;  // only paused or gathering channels, or busy ones past the limit
        ++m_in_flight;
        const Clock::time_point sent = Clock::now();
        for (const BatchGroup& g : groups) {
            if (g.pieces.empty()) continue;
            ++m_in_flight_of[g.id];
            m_sent_at[g.id] = sent;
        }
        if (!m_traced.empty()) {
            const double now = trace_clock_ms();
            for (const BatchGroup& g : groups) {
                auto it = m_traced.find(g.id);
                if (it == m_traced.end()) continue;
                traced.push_back({g.id, it->second, now, 0});
                m_traced.erase(it);
            }
        }
        m_room.notify_all();
    }
    WireBatch batch = encode_batch(groups, raw);
    std::vector<uint64_t> ids;
    for (const BatchGroup& g : groups)
        if (!g.pieces.empty()) ids.push_back(g.id);
    m_send(std::move(batch.meta), std::move(batch.texts),
           [this, traced = std::move(traced), ids = std::move(ids), generation]() mutable {
        if (!traced.empty()) {
            const double now = trace_clock_ms();
            std::lock_guard lock(m_mutex);
            for (Trace& t : traced) {
                t.handled = now;
                if (m_tracing) m_traces.push_back(t);
            }
        }
        delivered(generation, ids);
    });
}

void ChannelHub::delivered(uint64_t generation, const std::vector<uint64_t>& ids) {
    bool more = false;
    {
        std::lock_guard lock(m_mutex);
        --m_in_flight;
        // The ids of a replaced page may be reused by its successor: only the current page's count.
        if (generation == m_generation)
            for (uint64_t id : ids)
                if (auto it = m_in_flight_of.find(id); it != m_in_flight_of.end() && --it->second == 0)
                    m_in_flight_of.erase(it);
        more = claim_flush_locked();
        arm_gathering_locked();
    }
    if (more) flush();
}

}  // namespace shell
