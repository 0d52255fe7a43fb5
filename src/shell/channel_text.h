// Terminal output travels to the page as text rather than as bytes: the page hands text to the
// emulator, so decoding it here, on the producer's thread, spares the page an encoding step and
// a decoding step per piece and sends fewer bytes than base64 would.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "command/channel.h"

namespace shell {

// A streaming UTF-8 decoder that answers UTF-8: valid text passes unchanged, each maximal
// ill-formed subsequence becomes one U+FFFD (as the page's TextDecoder does), and a sequence
// split between two pieces is held back until its end arrives, so the output does not depend on
// where the pieces were cut.
class Utf8Stream {
public:
    // The text of `bytes` after what was held back; holds back an incomplete last sequence.
    std::string push(std::string_view bytes);
    // As `push`, handing back the bytes' own string when they pass unchanged (the usual case):
    // a terminal's reader then copies each read once less.
    std::string take(std::string&& bytes);
    // The end of the stream: a sequence still incomplete becomes U+FFFD.
    std::string finish();

private:
    std::string m_carry;  // a proper beginning of a well-formed sequence, at most 3 bytes
};

// The length of `text` (valid UTF-8) in UTF-16 code units, as the page's strings count it.
size_t utf16_length(std::string_view text);

// Whether every byte of `text` is ASCII.
bool is_ascii(std::string_view text);

// Writes `text` (valid UTF-8) as UTF-16 code units to `out`, which has room for `text.size()`
// of them (a text never has more units than bytes); answers how many were written.
size_t to_utf16(std::string_view text, char16_t* out);

// A channel `id` whose byte pieces reach `queue` as UTF-8 text, decoded on the sender's thread;
// a piece holding NUL goes as a JSON string instead, since a page string carries NUL only there.
// The end of the output (an empty piece) first flushes a sequence left open, as U+FFFD.
command::ChannelPtr text_channel(uint64_t id, std::function<bool(command::ChannelPiece&&)> queue);

}  // namespace shell
