#include "base/strict_json.h"

#include <set>
#include <vector>

namespace strict_json {
namespace {

class Builder {
public:
    using number_integer_t = Json::number_integer_t;
    using number_unsigned_t = Json::number_unsigned_t;
    using number_float_t = Json::number_float_t;
    using string_t = Json::string_t;
    using binary_t = Json::binary_t;

    explicit Builder(size_t max_depth) : m_max_depth(max_depth) {}

    bool null() { return put(Json(nullptr)); }
    bool boolean(bool v) { return put(Json(v)); }
    bool number_integer(number_integer_t v) { return put(Json(v)); }
    bool number_unsigned(number_unsigned_t v) { return put(Json(v)); }
    bool number_float(number_float_t v, const string_t&) { return put(Json(v)); }
    bool string(string_t& v) { return put(Json(std::move(v))); }
    bool binary(binary_t&) { return fail(FailureKind::syntax, "binary values are not JSON"); }

    bool start_object(std::size_t) { return open(Json::object()); }
    bool key(string_t& k) {
        Frame& f = m_stack.back();
        if (!f.keys.insert(k).second) {
            m_failure.key = k;
            return fail(FailureKind::duplicate_key, "duplicate key \"" + k + "\"");
        }
        f.pending_key = std::move(k);
        return true;
    }
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return open(Json::array()); }
    bool end_array() { return close(); }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
        if (!m_failed) fail(FailureKind::syntax, ex.what());
        return false;
    }

    bool failed() const { return m_failed; }
    Failure& failure() { return m_failure; }
    Json& root() { return m_root; }

private:
    struct Frame {
        Json value;
        std::set<std::string> keys;
        std::string pending_key;
    };

    bool fail(FailureKind kind, std::string message) {
        m_failed = true;
        m_failure.kind = kind;
        m_failure.message = std::move(message);
        return false;
    }
    bool put(Json v) {
        if (m_stack.empty()) {
            m_root = std::move(v);
            return true;
        }
        Frame& f = m_stack.back();
        if (f.value.is_object())
            f.value.emplace(std::move(f.pending_key), std::move(v));
        else
            f.value.push_back(std::move(v));
        return true;
    }
    bool open(Json v) {
        if (m_stack.size() >= m_max_depth) return fail(FailureKind::too_deep, "nesting too deep");
        m_stack.push_back(Frame{std::move(v), {}, {}});
        return true;
    }
    bool close() {
        Json v = std::move(m_stack.back().value);
        m_stack.pop_back();
        return put(std::move(v));
    }

    size_t m_max_depth;
    std::vector<Frame> m_stack;
    Json m_root;
    bool m_failed = false;
    Failure m_failure;
};

}  // namespace

Parsed parse(std::string_view text, size_t max_depth) {
    Builder b(max_depth);
    Parsed p;
    bool ok = Json::sax_parse(text.begin(), text.end(), &b, nlohmann::detail::input_format_t::json,
                              /*strict=*/true);
    if (!ok || b.failed()) {
        p.failure = std::move(b.failure());
        if (p.failure.message.empty()) p.failure.message = "invalid JSON";
        return p;
    }
    p.ok = true;
    p.value = std::move(b.root());
    return p;
}

base::Result<Json> parse_or_error(std::string_view text, size_t max_depth) {
    Parsed p = parse(text, max_depth);
    if (!p.ok) return base::error(std::move(p.failure.message));
    return std::move(p.value);
}

}  // namespace strict_json
