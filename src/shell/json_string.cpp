#include "shell/json_string.h"

#include <cstdint>

namespace shell {
namespace {

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Four hex digits at `at`, or -1.
long hex4(std::string_view s, size_t at) {
    if (at + 4 > s.size()) return -1;
    long v = 0;
    for (size_t i = at; i < at + 4; ++i) {
        int d = hex_digit(s[i]);
        if (d < 0) return -1;
        // "00e9" takes v through 0, 0, 14 and 233, which is 0xE9.
        v = v * 16 + d;
    }
    return v;
}

// The first byte tells the length and each later one carries six bits: U+00E9 becomes C3 A9,
// U+20AC becomes E2 82 AC. Surrogates are not checked here; the caller has already refused or
// combined them.
void append_utf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

}  // namespace

std::optional<std::string> json_string_value(std::string_view json) {
    // The size test comes first because a lone quote is both the front and the back.
    if (json.size() < 2 || json.front() != '"' || json.back() != '"') return std::nullopt;
    std::string_view body = json.substr(1, json.size() - 2);
    std::string out;
    out.reserve(body.size());
    size_t at = 0;
    while (at < body.size()) {
        // Runs without escapes are copied whole; a quote or a control character ends the string
        // early or is not allowed in it.
        size_t run = at;
        while (run < body.size() && body[run] != '\\' && body[run] != '"' && static_cast<unsigned char>(body[run]) >= 0x20)
            ++run;
        out.append(body.data() + at, run - at);
        at = run;
        if (at == body.size()) break;
        // Only a backslash with a character after it may end a run. In "abc\" the backslash
        // belongs to the closing quote, so the body ends in a bare backslash and is refused.
        if (body[at] != '\\' || at + 1 >= body.size()) return std::nullopt;
        char e = body[at + 1];
        at += 2;
        switch (e) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '/': out += '/'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                long cp = hex4(body, at);
                if (cp < 0) return std::nullopt;
                at += 4;
                // A low surrogate is valid only after a high one, and that case consumes it below.
                if (cp >= 0xDC00 && cp <= 0xDFFF) return std::nullopt;
                if (cp >= 0xD800 && cp <= 0xDBFF) {
                    // The length is checked before the bytes are read; a missing second escape
                    // gives -1, which fails the range test.
                    long low = at + 6 <= body.size() && body[at] == '\\' && body[at + 1] == 'u' ? hex4(body, at + 2) : -1;
                    if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
                    at += 6;
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                }
                append_utf8(out, static_cast<uint32_t>(cp));
                break;
            }
            default: return std::nullopt;
        }
    }
    return out;
}

}  // namespace shell
