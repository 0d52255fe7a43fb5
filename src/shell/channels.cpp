#include "shell/channels.h"

#include <webkit2/webkit2.h>

#include <chrono>

#include "shell/main_loop.h"

namespace shell {
namespace {

constexpr size_t kHighWater = 8u << 20;      // producers wait above this many queued bytes
constexpr size_t kLowWater = 2u << 20;       // and go on below this
constexpr size_t kBatchBytes = 512u << 10;   // raw bytes per delivery script: bounds the page's pause
constexpr int kMaxInFlight = 2;              // delivery scripts the page may be working on

}  // namespace

lib::ChannelPtr ChannelHub::make(uint64_t id) {
    uint64_t generation;
    {
        std::lock_guard lock(m_mutex);
        generation = m_generation;
    }
    return std::make_shared<lib::Channel>(id, [this, generation, id](lib::ChannelPiece&& piece) {
        return push(generation, id, std::move(piece));
    });
}

bool ChannelHub::push(uint64_t generation, uint64_t id, lib::ChannelPiece&& piece) {
    std::unique_lock lock(m_mutex);
    if (!on_main_thread()) {
        m_room.wait(lock, [&] { return m_generation != generation || m_queued_bytes < kHighWater; });
    }
    if (m_generation != generation) return false;
    m_queued_bytes += piece.data.size();
    m_queue.push_back({id, std::move(piece)});
    if (!m_flush_posted && m_in_flight < kMaxInFlight) {
        m_flush_posted = true;
        post_main([this] { flush(); });
    }
    return true;
}

void ChannelHub::new_document() {
    std::lock_guard lock(m_mutex);
    ++m_generation;
    m_queue.clear();
    m_queued_bytes = 0;
    m_room.notify_all();
}

void ChannelHub::append_piece_js(std::string& out, const lib::ChannelPiece& piece) {
    if (piece.kind == lib::ChannelPiece::Kind::json) {
        out += piece.data;
        return;
    }
    // Bytes travel as base64: pure ASCII script text that the page decodes natively.
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const auto* in = reinterpret_cast<const unsigned char*>(piece.data.data());
    const size_t n = piece.data.size();
    out += "B(\"";
    size_t at = out.size();
    out.resize(at + (n + 2) / 3 * 4);
    char* o = out.data() + at;
    size_t i = 0;
    for (; i + 2 < n; i += 3) {
        uint32_t v = (in[i] << 16) | (in[i + 1] << 8) | in[i + 2];
        *o++ = kAlphabet[v >> 18];
        *o++ = kAlphabet[(v >> 12) & 63];
        *o++ = kAlphabet[(v >> 6) & 63];
        *o++ = kAlphabet[v & 63];
    }
    if (i < n) {
        uint32_t v = in[i] << 16;
        if (i + 1 < n) v |= in[i + 1] << 8;
        *o++ = kAlphabet[v >> 18];
        *o++ = kAlphabet[(v >> 12) & 63];
        *o++ = i + 1 < n ? kAlphabet[(v >> 6) & 63] : '=';
        *o++ = '=';
    }
    out += "\")";
}

void ChannelHub::flush() {
    std::string script;
    {
        std::lock_guard lock(m_mutex);
        m_flush_posted = false;
        if (m_queue.empty() || m_in_flight >= kMaxInFlight) return;
        script.reserve(std::min(m_queued_bytes, kBatchBytes) * 4 / 3 + 4096);
        script += "(function(B){window.__KIVO__._d([";
        size_t taken = 0, pieces = 0;
        const size_t max_pieces = m_pieces_per_script.load();
        uint64_t group = 0;
        bool first_group = true;
        while (!m_queue.empty() && taken < kBatchBytes && (max_pieces == 0 || pieces < max_pieces)) {
            ++pieces;
            Queued& q = m_queue.front();
            if (first_group || q.id != group) {
                if (!first_group) script += "]],";
                script += "[" + std::to_string(q.id) + ",[";
                group = q.id;
                first_group = false;
            } else {
                script += ",";
            }
            append_piece_js(script, q.piece);
            taken += q.piece.data.size() + 1;
            m_queued_bytes -= q.piece.data.size();
            m_queue.pop_front();
        }
        script += "]]])})(window.__KIVO__._b)";
        ++m_in_flight;
        if (m_queued_bytes < kLowWater) m_room.notify_all();
    }
    webkit_web_view_evaluate_javascript(
        m_view, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
        reinterpret_cast<GAsyncReadyCallback>(+[](GObject* view, GAsyncResult* result, gpointer self) {
            on_evaluated(view, result, self);
        }),
        this);
}

void ChannelHub::on_evaluated(void* view, void* result, void* self_ptr) {
    auto* self = static_cast<ChannelHub*>(self_ptr);
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_evaluate_javascript_finish(
        WEBKIT_WEB_VIEW(view), static_cast<GAsyncResult*>(result), &error);
    if (value) g_object_unref(value);
    if (error) g_error_free(error);
    bool more;
    {
        std::lock_guard lock(self->m_mutex);
        --self->m_in_flight;
        more = !self->m_queue.empty() && !self->m_flush_posted;
        if (more) self->m_flush_posted = true;
    }
    if (more) self->flush();
}

}  // namespace shell
