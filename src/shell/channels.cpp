#include "shell/channels.h"

#include <webkit2/webkit2.h>

#include <chrono>
#include <utility>
#include <vector>

#include "base/base64.h"
#include "shell/channel_text.h"
#include "shell/main_loop.h"
#include "shell/page_delivery.h"

namespace shell {
namespace {

constexpr size_t kChannelHighWater = 4u << 20;  // a producer waits above this much on its channel
constexpr size_t kTotalHighWater = 32u << 20;   // or above this much on all channels together
constexpr size_t kLight = 64u << 10;            // channels with no more than this go first
constexpr size_t kJoinBytes = 64u << 10;        // the largest piece consecutive reads join into
constexpr size_t kTracedPiece = 64;  // the pieces a trace follows: a keystroke's echo

double epoch_ms() {
    using namespace std::chrono;
    return duration<double, std::milli>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

ChannelHub::ChannelHub(WebKitWebView* view)
    : m_delivery(std::make_shared<PageDelivery>(view)),
      m_send([delivery = m_delivery](std::string meta, std::string texts, std::function<void()> done) {
          delivery->send(std::move(meta), std::move(texts), std::move(done));
      }) {
    m_view_gone.emplace(view, [this] { close(); });
}

void ChannelHub::close() {
    {
        std::lock_guard lock(m_mutex);
        m_closed = true;
    }
    new_document();
    if (m_delivery) m_delivery->forget_view();
}

bool ChannelHub::set_page_extension(bool on) { return m_delivery && m_delivery->set_extension(on); }

command::ChannelPtr ChannelHub::make(uint64_t id) {
    uint64_t generation;
    bool as_text;
    {
        std::lock_guard lock(m_mutex);
        if (!m_known.contains(id)) return nullptr;
        generation = m_generation;
        as_text = m_text.contains(id);
    }
    if (!as_text) {
        return std::make_shared<command::Channel>(id, [this, generation, id](command::ChannelPiece&& piece) {
            return push(generation, id, std::move(piece));
        });
    }
    // A text channel decodes on the sender's thread. The decoder's lock is held until the piece
    // is queued, so pieces from several threads keep the order in which they were decoded.
    struct Decoder {
        std::mutex mutex;
        Utf8Stream stream;
    };
    auto decoder = std::make_shared<Decoder>();
    return std::make_shared<command::Channel>(id, [this, generation, id, decoder](command::ChannelPiece&& piece) {
        using Kind = command::ChannelPiece::Kind;
        std::lock_guard lock(decoder->mutex);
        if (piece.kind != Kind::bytes) return push(generation, id, std::move(piece));
        if (piece.data.empty()) {
            // The end of the output: a sequence left open is shown as U+FFFD before it.
            std::string rest = decoder->stream.finish();
            if (!rest.empty() && !push(generation, id, {Kind::bytes, std::move(rest)})) return false;
            return push(generation, id, std::move(piece));
        }
        std::string text = decoder->stream.take(std::move(piece.data));
        if (text.empty()) return true;  // only the beginning of a sequence so far
        // A page string carries NUL only inside JSON; such a piece keeps its place as one.
        if (text.find('\0') != std::string::npos)
            return push(generation, id, {Kind::json, nlohmann::json(text).dump()});
        return push(generation, id, {Kind::bytes, std::move(text)});
    });
}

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
        m_traced.try_emplace(id, epoch_ms());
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

void ChannelHub::set_gather_window(std::chrono::milliseconds window) {
    {
        std::lock_guard lock(m_mutex);
        m_gather = window;
        m_gather_due.reset();
    }
    post_main([this, alive = std::weak_ptr<int>(m_alive)] {
        if (alive.lock()) gathered();
    });
}

void ChannelHub::set_tracing(bool on) {
    std::lock_guard lock(m_mutex);
    m_tracing = on;
    m_traced.clear();
    m_traces.clear();
}

std::vector<ChannelHub::Trace> ChannelHub::take_traces() {
    std::lock_guard lock(m_mutex);
    return std::exchange(m_traces, {});
}

base::Result<std::string> ChannelHub::page_call(const std::string& name, const nlohmann::json& args) {
    auto id = args.is_object() ? args.find("id") : args.end();
    bool id_ok = id != args.end() && id->is_number_integer() &&
                 (id->is_number_unsigned() || id->get<int64_t>() > 0);
    if (name == "open") {
        auto text = id_ok ? args.find("text") : args.end();
        if (!id_ok || (text != args.end() && !text->is_boolean()))
            return base::error("invalid arguments for channel open: expected {id, text?}");
        std::lock_guard lock(m_mutex);
        if (m_closed) return std::string("null");
        m_known.insert(id->get<uint64_t>());
        if (text != args.end() && text->get<bool>()) m_text.insert(id->get<uint64_t>());
        return std::string("null");
    }
    if (name != "flow") return base::error("unknown channel call \"" + name + "\"");
    auto paused = args.is_object() ? args.find("paused") : args.end();
    if (!id_ok || paused == args.end() || !paused->is_boolean())
        return base::error("invalid arguments for channel flow: expected {id, paused}");
    set_paused(id->get<uint64_t>(), paused->get<bool>());
    return std::string("null");
}

void ChannelHub::set_paused(uint64_t id, bool paused) {
    std::lock_guard lock(m_mutex);
    if (!m_known.contains(id)) return;
    if (paused) {
        m_paused.insert(id);
        return;
    }
    if (!m_paused.erase(id)) return;
    // The pieces it holds no longer count as paused, and may go out now.
    m_room.notify_all();
    if (m_queues.contains(id)) post_flush_locked();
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

void ChannelHub::new_document() {
    std::lock_guard lock(m_mutex);
    ++m_generation;
    m_queues.clear();
    m_paused.clear();
    m_known.clear();
    m_text.clear();
    m_traced.clear();
    m_in_flight_of.clear();
    m_sent_at.clear();
    m_queued_bytes = 0;
    m_room.notify_all();
}

void ChannelHub::flush() {
    // The pieces are taken out under the lock and encoded after it, so a producer never waits
    // for the encoding of a batch.
    struct Group {
        uint64_t id;
        bool text;
        std::vector<command::ChannelPiece> pieces;
    };
    std::vector<Group> groups;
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
        size_t taken = 0;
        const size_t max_pieces = m_pieces_per_script.load();
        const size_t batch_bytes = m_batch_bytes.load();
        size_t pieces = 0;
        auto room = [&] { return max_pieces == 0 || pieces < max_pieces; };
        // One group per channel, its pieces in order, until the batch is full.
        auto take = [&](uint64_t id, Queue& q) {
            Group& g = groups.emplace_back(Group{id, m_text.contains(id), {}});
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
        // Whatever waits for the end of its window gets a look then, however this flush came.
        arm_gathering_locked();
        if (pieces == 0) return;  // only paused or gathering channels, or busy ones past the limit
        ++m_in_flight;
        const Clock::time_point sent = Clock::now();
        for (const Group& g : groups) {
            if (g.pieces.empty()) continue;
            ++m_in_flight_of[g.id];
            m_sent_at[g.id] = sent;
        }
        if (!m_traced.empty()) {
            const double now = epoch_ms();
            for (const Group& g : groups) {
                auto it = m_traced.find(g.id);
                if (it == m_traced.end()) continue;
                traced.push_back({g.id, it->second, now, 0});
                m_traced.erase(it);
            }
        }
        m_room.notify_all();
    }
    // The batch travels as two arguments of a fixed function, never as script text: the page's
    // engine would otherwise parse the bytes' text as a literal of a script, and hash it.
    // "m" is the JSON of the batch: per channel its id and its pieces; "b" is the pieces' texts one
    // after the other, in the order they appear in "m". A byte piece is the length of its base64
    // text, a piece of a text channel {"t": its length in UTF-16 code units}, a JSON piece an array
    // of one.
    std::string meta = "[";
    std::string texts;
    texts.reserve(raw * 4 / 3 + 16);
    for (const Group& g : groups) {
        meta += meta.size() == 1 ? "[" : ",[";
        meta += std::to_string(g.id) + ",[";
        bool first = true;
        for (const command::ChannelPiece& piece : g.pieces) {
            if (!first) meta += ",";
            first = false;
            if (piece.kind == command::ChannelPiece::Kind::json) {
                meta += "[" + piece.data + "]";
            } else if (g.text) {
                texts += piece.data;
                meta += "{\"t\":" + std::to_string(utf16_length(piece.data)) + "}";
            } else {
                size_t before = texts.size();
                base::append_base64(texts, piece.data);
                meta += std::to_string(texts.size() - before);
            }
        }
        meta += "]]";
    }
    meta += "]";
    std::vector<uint64_t> ids;
    for (const Group& g : groups)
        if (!g.pieces.empty()) ids.push_back(g.id);
    m_send(std::move(meta), std::move(texts),
           [this, traced = std::move(traced), ids = std::move(ids), generation]() mutable {
        if (!traced.empty()) {
            const double now = epoch_ms();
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
