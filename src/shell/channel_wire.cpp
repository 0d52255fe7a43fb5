/*
 * Walks the groups once, growing a JSON index and one joined string side by side, so a reader can
 * cut the string apart by adding up the index's lengths in order.
 */
#include "shell/channel_wire.h"

#include "base/base64.h"
#include "shell/channel_text.h"

namespace shell {

WireBatch encode_batch(const std::vector<BatchGroup>& groups, size_t raw) {
    WireBatch out;
    std::string& meta = out.meta;
    std::string& texts = out.texts;
    meta = "[";
    texts.reserve(raw * 4 / 3 + 16);
    for (const BatchGroup& g : groups) {
        meta += meta.size() == 1 ? "[" : ",[";
        meta += std::to_string(g.id) + ",[";
        bool first = true;
        for (const command::ChannelPiece& piece : g.pieces) {
            if (!first) meta += ",";
            first = false;
            if (piece.kind == command::ChannelPiece::Kind::json) {
                // Spliced in unescaped, so the data must already be valid JSON; nothing goes into
                // the texts.
                meta += "[" + piece.data + "]";
            } else if (g.text) {
                texts += piece.data;
                meta += "{\"t\":" + std::to_string(utf16_length(piece.data)) + "}";
            } else {
                // Three raw bytes under id 7 become four base64 characters, giving [[7,[4]]].
                size_t before = texts.size();
                base::append_base64(texts, piece.data);
                meta += std::to_string(texts.size() - before);
            }
        }
        meta += "]]";
    }
    meta += "]";
    return out;
}

}  // namespace shell
