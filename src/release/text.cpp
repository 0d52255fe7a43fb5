#include "release/text.h"

#include <cstdint>

#include "base/strict_json.h"

namespace release {
namespace {

// Length of the valid UTF-8 sequence at `i`, or 0 with `bad` set to the length of the maximal
// invalid subpart (at least 1).
size_t sequence_at(std::string_view s, size_t i, size_t& bad, uint32_t* cp = nullptr) {
    auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = b(i);
    bad = 1;
    if (c < 0x80) {
        if (cp) *cp = c;
        return 1;
    }
    size_t need;
    unsigned char lo = 0x80, hi = 0xBF;
    uint32_t value;
    if (c >= 0xC2 && c <= 0xDF) {
        need = 1;
        value = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        need = 2;
        value = c & 0x0F;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        need = 3;
        value = c & 0x07;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    for (size_t k = 1; k <= need; ++k) {
        if (i + k >= s.size()) return 0;
        unsigned char n = b(i + k);
        if (n < lo || n > hi) return 0;
        lo = 0x80;
        hi = 0xBF;
        value = (value << 6) | (n & 0x3F);
        bad = k + 1;
    }
    if (cp) *cp = value;
    return need + 1;
}

bool is_white_space(uint32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

}  // namespace

// One rule for well-formed UTF-8 across the back end: the JSON reader's.
bool valid_utf8(std::string_view s) { return strict_json::valid_utf8(s); }

std::string lossy_utf8(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    size_t run = 0;  // start of the pending valid run
    for (size_t i = 0, bad; i < s.size();) {
        size_t n = sequence_at(s, i, bad);
        if (n) {
            i += n;
            continue;
        }
        out.append(s.substr(run, i - run));
        out.append("\xEF\xBF\xBD");
        i += bad;
        run = i;
    }
    out.append(s.substr(run));
    return out;
}

std::string_view trim_start(std::string_view s) {
    size_t i = 0, bad;
    uint32_t cp;
    while (i < s.size()) {
        size_t n = sequence_at(s, i, bad, &cp);
        if (n == 0 || !is_white_space(cp)) break;
        i += n;
    }
    return s.substr(i);
}

std::string_view trim_end(std::string_view s) {
    size_t end = s.size(), bad;
    uint32_t cp;
    while (end > 0) {
        size_t start = end - 1;
        while (start > 0 && end - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80)
            --start;
        size_t n = sequence_at(s, start, bad, &cp);
        if (n != end - start || !is_white_space(cp)) break;
        end = start;
    }
    return s.substr(0, end);
}

std::string_view trim(std::string_view s) { return trim_end(trim_start(s)); }

bool has_line_break_or_nul(std::string_view s) {
    return s.find_first_of(std::string_view("\n\r\0", 3)) != std::string_view::npos;
}

std::vector<std::string_view> split_lines(std::string_view s) {
    std::vector<std::string_view> lines;
    size_t start = 0;
    while (start < s.size()) {
        size_t end = s.find('\n', start);
        if (end == std::string_view::npos) {
            lines.push_back(s.substr(start));
            break;
        }
        std::string_view line = s.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

std::string_view first_chars(std::string_view s, size_t count) {
    size_t i = 0;
    for (size_t n = 0; n < count && i < s.size(); ++n) {
        ++i;
        while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
    }
    return s.substr(0, i);
}

}  // namespace release
