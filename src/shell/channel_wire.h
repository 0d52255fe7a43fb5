// The form in which a batch of channel pieces reaches the page: two arguments of a fixed
// function of the bridge, never script text, so the page's engine does not parse the bytes' text
// as a literal of a script, and hash it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "command/channel.h"

namespace shell {

// One channel's share of a batch: its pieces in order; `text` when its byte pieces are UTF-8
// text already (a text channel), else they travel as base64.
struct BatchGroup {
    uint64_t id;
    bool text;
    std::vector<command::ChannelPiece> pieces;
};

// "m" is the JSON of the batch: per channel its id and its pieces; "b" is the pieces' texts one
// after the other, in the order they appear in "m". A byte piece is the length of its base64
// text, a piece of a text channel {"t": its length in UTF-16 code units}, a JSON piece an array
// of one.
struct WireBatch {
    std::string meta;   // "m"
    std::string texts;  // "b"
};

// The batch of `groups`, whose pieces hold `raw` bytes in all (to size the texts once).
WireBatch encode_batch(const std::vector<BatchGroup>& groups, size_t raw);

}  // namespace shell
