// An ordered message channel from the back end to one callback of the page. The page creates it
// (`new window.__KIVO__.Channel(onmessage)`) and passes it as a command argument; the back end
// keeps the Channel and sends pieces from any thread. Pieces keep their order; the shell delivers
// the pieces queued in one main-loop turn together, each handed to `onmessage` on its own.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace command {

struct ChannelPiece {
    enum class Kind { json, bytes } kind;
    std::string data;  // JSON text, or raw bytes (reaching the page as a Uint8Array)
};

class Channel {
public:
    // The sink returns false once the page side is gone. Off the main thread it may block for a
    // while when the page falls behind, so a fast producer is slowed instead of queueing without
    // bound.
    using Sink = std::function<bool(ChannelPiece&&)>;

    Channel(uint64_t id, Sink sink) : m_id(id), m_sink(std::move(sink)) {}

    uint64_t id() const { return m_id; }
    bool send_json(const nlohmann::ordered_json& value) {
        return m_sink({ChannelPiece::Kind::json, value.dump(-1, ' ', false,
                                                            nlohmann::json::error_handler_t::replace)});
    }
    bool send_bytes(std::string_view bytes) {
        return m_sink({ChannelPiece::Kind::bytes, std::string(bytes)});
    }

private:
    uint64_t m_id;
    Sink m_sink;
};

using ChannelPtr = std::shared_ptr<Channel>;
// Turns the page's channel reference into a Channel (the shell provides it; tests use their own);
// null for an id the page never made, which the command then refuses.
using ChannelFactory = std::function<ChannelPtr(uint64_t id)>;

}  // namespace command
