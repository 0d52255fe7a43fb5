// A hand-written reader rather than a callback on the library's own lexer: the lexer reads one
// byte at a time through an adapter and grows every string by doubling, which made a large
// session slow to read and held up to twice its size in memory. This reader copies plain runs
// of a string in one piece and sizes each string from its raw length. Objects are filled by
// appending, since the ordered map's own insertion scans every key (quadratic on large objects).
#include "base/strict_json.h"

#include "base/utf8.h"

#include <locale.h>
#include <stdlib.h>

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <unordered_set>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace strict_json {
namespace {

// Bytes that stand for themselves inside a string: printable ASCII except '"' and '\'.
constexpr std::array<bool, 256> kPlain = [] {
    std::array<bool, 256> t{};
    for (int c = 0x20; c < 0x80; ++c) t[c] = c != '"' && c != '\\';
    return t;
}();

bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Writes a code point as UTF-8 (at most 4 bytes; an escape of 6 or 12 bytes bounds it).
char* put_utf8(char* w, uint32_t cp) {
    if (cp < 0x80) {
        *w++ = static_cast<char>(cp);
    } else if (cp < 0x800) {
        *w++ = static_cast<char>(0xC0 | (cp >> 6));
        *w++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        *w++ = static_cast<char>(0xE0 | (cp >> 12));
        *w++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        *w++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        *w++ = static_cast<char>(0xF0 | (cp >> 18));
        *w++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        *w++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        *w++ = static_cast<char>(0x80 | (cp & 0x3F));
    }
    return w;
}

// The closing quotation mark of a string whose text starts at `start`, searching from `from`:
// the first '"' not preceded by an odd number of backslashes; `end` when there is none.
const char* closing_quote(const char* start, const char* from, const char* end) {
    for (const char* q = from; q < end; ++q) {
        q = static_cast<const char*>(std::memchr(q, '"', static_cast<size_t>(end - q)));
        if (!q) return end;
        size_t backslashes = 0;
        while (q - backslashes > start && q[-1 - static_cast<long>(backslashes)] == '\\') ++backslashes;
        if (backslashes % 2 == 0) return q;
    }
    return end;
}

// The end of the run of plain bytes starting at `p`, sixteen bytes at a time where it can.
const char* plain_run(const char* p, const char* end) {
#ifdef __SSE2__
    const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\'),
                  space = _mm_set1_epi8(0x20);
    while (end - p >= 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        // A signed compare below 0x20 also catches every byte from 0x80 up.
        __m128i special = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
                                       _mm_cmplt_epi8(v, space));
        int mask = _mm_movemask_epi8(special);
        if (mask) return p + __builtin_ctz(static_cast<unsigned>(mask));
        p += 16;
    }
#endif
    while (p < end && kPlain[static_cast<unsigned char>(*p)]) ++p;
    return p;
}

// strtod in the C locale: the process locale may use a decimal comma.
double c_strtod(const std::string& token) {
    static locale_t c_locale = ::newlocale(LC_ALL_MASK, "C", nullptr);
    return ::strtod_l(token.c_str(), nullptr, c_locale);
}

class Parser {
public:
    Parser(std::string_view text, size_t max_depth)
        : m_begin(text.data()), m_p(text.data()), m_end(text.data() + text.size()),
          m_max_depth(max_depth) {}

    bool run();
    // The text is one JSON string, from its first byte to its last.
    bool only_string(std::string& out) { return m_p < m_end && *m_p == '"' && string(out) && at_end(); }
    Json& root() { return m_root; }
    Failure& failure() { return m_failure; }

private:
    struct Frame {
        Json value;
        std::string pending_key;
        // Keys seen, kept only once an object is large enough for scanning to cost.
        std::unordered_set<std::string> keys;
    };
    static constexpr size_t kScanKeys = 16;

    bool fail(FailureKind kind, std::string message) {
        m_failure.kind = kind;
        m_failure.message = std::move(message);
        return false;
    }
    bool syntax(std::string_view what) {
        return fail(FailureKind::syntax, "syntax error at byte " + std::to_string(m_p - m_begin) +
                                             ": " + std::string(what));
    }
    bool at_end() const { return m_p >= m_end; }
    void skip_ws() {
        while (m_p < m_end && (*m_p == ' ' || *m_p == '\t' || *m_p == '\n' || *m_p == '\r')) ++m_p;
    }

    bool scalar(Json& out);
    bool literal(std::string_view word, Json value, Json& out);
    bool number(Json& out);
    bool string(std::string& out);
    bool escape(char*& w);
    bool member_key();
    void put(Json value);
    void close_frame();

    const char* m_begin;
    const char* m_p;
    const char* m_end;
    size_t m_max_depth;
    std::vector<Frame> m_stack;
    Json m_root;
    Failure m_failure;
};

bool Parser::run() {
    // A byte-order mark is skipped, as the library's own parser does.
    if (m_end - m_p >= 3 && std::string_view(m_p, 3) == "\xEF\xBB\xBF") m_p += 3;
    for (;;) {
        // A value is expected here.
        skip_ws();
        if (at_end()) return syntax("unexpected end of input; expected a value");
        char c = *m_p;
        if (c == '{' || c == '[') {
            if (m_stack.size() >= m_max_depth) return fail(FailureKind::too_deep, "nesting too deep");
            ++m_p;
            m_stack.push_back(Frame{c == '{' ? Json::object() : Json::array(), {}, {}});
            skip_ws();
            if (!at_end() && *m_p == (c == '{' ? '}' : ']')) {
                ++m_p;
                close_frame();
            } else if (c == '{') {
                if (!member_key()) return false;
                continue;
            } else {
                continue;
            }
        } else {
            Json v;
            if (!scalar(v)) return false;
            put(std::move(v));
        }
        // A value is complete: close containers until one takes another element.
        for (;;) {
            skip_ws();
            if (m_stack.empty()) {
                if (!at_end()) return syntax("unexpected text after the value");
                return true;
            }
            if (at_end()) return syntax("unexpected end of input");
            bool in_object = m_stack.back().value.is_object();
            if (*m_p == ',') {
                ++m_p;
                if (in_object && !member_key()) return false;
                break;
            }
            if (*m_p != (in_object ? '}' : ']'))
                return syntax(in_object ? "expected ',' or '}'" : "expected ',' or ']'");
            ++m_p;
            close_frame();
        }
    }
}

void Parser::put(Json value) {
    if (m_stack.empty()) {
        m_root = std::move(value);
        return;
    }
    Frame& f = m_stack.back();
    if (f.value.is_object()) {
        // Appended to the underlying vector: the key is already known to be new.
        auto& members = f.value.get_ref<Json::object_t&>();
        members.emplace_back(std::move(f.pending_key), std::move(value));
    } else {
        f.value.get_ref<Json::array_t&>().push_back(std::move(value));
    }
}

void Parser::close_frame() {
    Json v = std::move(m_stack.back().value);
    m_stack.pop_back();
    put(std::move(v));
}

bool Parser::member_key() {
    skip_ws();
    if (at_end() || *m_p != '"') return syntax("expected a key");
    std::string key;
    if (!string(key)) return false;
    Frame& f = m_stack.back();
    const auto& members = f.value.get_ref<const Json::object_t&>();
    bool repeated;
    if (members.size() < kScanKeys) {
        repeated = false;
        for (const auto& [k, _] : members) repeated = repeated || k == key;
    } else {
        if (f.keys.empty())
            for (const auto& [k, _] : members) f.keys.insert(k);
        repeated = !f.keys.insert(key).second;
    }
    if (repeated) {
        m_failure.key = key;
        return fail(FailureKind::duplicate_key, "duplicate key \"" + key + "\"");
    }
    skip_ws();
    if (at_end() || *m_p != ':') return syntax("expected ':'");
    ++m_p;
    f.pending_key = std::move(key);
    return true;
}

bool Parser::scalar(Json& out) {
    switch (*m_p) {
    case '"': {
        std::string s;
        if (!string(s)) return false;
        out = Json(std::move(s));
        return true;
    }
    case 't': return literal("true", Json(true), out);
    case 'f': return literal("false", Json(false), out);
    case 'n': return literal("null", Json(nullptr), out);
    default:
        if (*m_p == '-' || is_digit(*m_p)) return number(out);
        return syntax("expected a value");
    }
}

bool Parser::literal(std::string_view word, Json value, Json& out) {
    if (static_cast<size_t>(m_end - m_p) < word.size() || std::string_view(m_p, word.size()) != word)
        return syntax("invalid literal");
    m_p += word.size();
    out = std::move(value);
    return true;
}

// Integers written without fraction or exponent stay integers (signed when negative, unsigned
// otherwise); one too large for 64 bits becomes a float, as in the library.
bool Parser::number(Json& out) {
    const char* start = m_p;
    if (*m_p == '-') ++m_p;
    if (at_end() || !is_digit(*m_p)) return syntax("invalid number");
    if (*m_p == '0') {
        ++m_p;
    } else {
        while (!at_end() && is_digit(*m_p)) ++m_p;
    }
    bool integral = true;
    if (!at_end() && *m_p == '.') {
        ++m_p;
        if (at_end() || !is_digit(*m_p)) return syntax("invalid number");
        while (!at_end() && is_digit(*m_p)) ++m_p;
        integral = false;
    }
    if (!at_end() && (*m_p == 'e' || *m_p == 'E')) {
        ++m_p;
        if (!at_end() && (*m_p == '+' || *m_p == '-')) ++m_p;
        if (at_end() || !is_digit(*m_p)) return syntax("invalid number");
        while (!at_end() && is_digit(*m_p)) ++m_p;
        integral = false;
    }
    if (integral) {
        if (*start == '-') {
            Json::number_integer_t v;
            auto r = std::from_chars(start, m_p, v);
            if (r.ec == std::errc() && r.ptr == m_p) {
                out = Json(v);
                return true;
            }
        } else {
            Json::number_unsigned_t v;
            auto r = std::from_chars(start, m_p, v);
            if (r.ec == std::errc() && r.ptr == m_p) {
                out = Json(v);
                return true;
            }
        }
    }
    double d;
    auto r = std::from_chars(start, m_p, d);
    // Out of range: strtod's answer. Underflow reads as zero or a subnormal; a number too large
    // for a double is refused, as the library refuses it.
    if (r.ec != std::errc() || r.ptr != m_p) d = c_strtod(std::string(start, m_p));
    if (!std::isfinite(d)) return syntax("number too large");
    out = Json(d);
    return true;
}

bool Parser::string(std::string& out) {
    ++m_p;  // the opening quotation mark
    const char* start = m_p;
    m_p = plain_run(m_p, m_end);
    if (m_p < m_end && *m_p == '"') {
        out.assign(start, m_p);
        ++m_p;
        return true;
    }
    // The raw length bounds the decoded one: the text is decoded into a buffer of that size
    // through a pointer, then cut to what was written.
    out.resize(static_cast<size_t>(closing_quote(start, m_p, m_end) - start));
    char* w = out.data();
    std::memcpy(w, start, static_cast<size_t>(m_p - start));
    w += m_p - start;
    const auto* uend = reinterpret_cast<const unsigned char*>(m_end);
    for (;;) {
        if (at_end()) return syntax("unterminated string");
        auto c = static_cast<unsigned char>(*m_p);
        if (kPlain[c]) {
            const char* run = m_p;
            m_p = plain_run(m_p, m_end);
            std::memcpy(w, run, static_cast<size_t>(m_p - run));
            w += m_p - run;
        } else if (c == '"') {
            ++m_p;
            break;
        } else if (c == '\\') {
            if (!escape(w)) return false;
        } else if (c < 0x20) {
            return syntax("control character in a string");
        } else {
            size_t n = base::utf8_sequence(reinterpret_cast<const unsigned char*>(m_p), uend);
            if (n == 0) return syntax("ill-formed UTF-8 in a string");
            std::memcpy(w, m_p, n);
            w += n;
            m_p += n;
        }
    }
    out.resize(static_cast<size_t>(w - out.data()));
    // Escapes shrink the text; give back a large unused reserve.
    if (out.capacity() - out.size() > out.size() / 8 + 256) out.shrink_to_fit();
    return true;
}

bool Parser::escape(char*& w) {
    ++m_p;  // the backslash
    if (at_end()) return syntax("unterminated string");
    char e = *m_p++;
    switch (e) {
    case '"': *w++ = '"'; return true;
    case '\\': *w++ = '\\'; return true;
    case '/': *w++ = '/'; return true;
    case 'b': *w++ = '\b'; return true;
    case 'f': *w++ = '\f'; return true;
    case 'n': *w++ = '\n'; return true;
    case 'r': *w++ = '\r'; return true;
    case 't': *w++ = '\t'; return true;
    case 'u': break;
    default: return syntax("invalid escape");
    }
    auto hex4 = [&](uint32_t& v) {
        if (m_end - m_p < 4) return false;
        v = 0;
        for (int i = 0; i < 4; ++i) {
            int h = hex_value(m_p[i]);
            if (h < 0) return false;
            v = v * 16 + static_cast<uint32_t>(h);
        }
        m_p += 4;
        return true;
    };
    uint32_t cp;
    if (!hex4(cp)) return syntax("invalid \\u escape");
    if (cp >= 0xDC00 && cp <= 0xDFFF) return syntax("lone low surrogate");
    if (cp >= 0xD800 && cp <= 0xDBFF) {
        uint32_t low;
        if (m_end - m_p < 2 || m_p[0] != '\\' || m_p[1] != 'u') return syntax("lone high surrogate");
        m_p += 2;
        if (!hex4(low)) return syntax("invalid \\u escape");
        if (low < 0xDC00 || low > 0xDFFF) return syntax("lone high surrogate");
        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
    }
    w = put_utf8(w, cp);
    return true;
}

}  // namespace

Parsed parse(std::string_view text, size_t max_depth) {
    Parser parser(text, max_depth);
    Parsed p;
    if (!parser.run()) {
        p.failure = std::move(parser.failure());
        return p;
    }
    p.ok = true;
    p.value = std::move(parser.root());
    return p;
}

base::Result<Json> parse_or_error(std::string_view text, size_t max_depth) {
    Parsed p = parse(text, max_depth);
    if (!p.ok) return base::error(std::move(p.failure.message));
    return std::move(p.value);
}

std::optional<std::string> string_value(std::string_view text) {
    Parser parser(text, 1);
    std::string out;
    if (!parser.only_string(out)) return std::nullopt;
    return out;
}

}  // namespace strict_json
