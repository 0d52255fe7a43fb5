// The canonical text: one writer over a sink, so the same code sizes the text, builds it, or
// feeds the checkpoint hash without holding a copy of a 32 MiB session.
#include <charconv>
#include <cmath>
#include <cstring>

#include "base/fnv.h"
#include "base/json_text.h"
#include "state/payload.h"

namespace state {
namespace {


struct CountSink {
    size_t size = 0;
    void put(std::string_view s) { size += s.size(); }
};

// Writes into a buffer already sized by a CountSink pass.
struct BufferSink {
    char* w;
    void put(std::string_view s) {
        std::memcpy(w, s.data(), s.size());
        w += s.size();
    }
};

struct HashSink {
    base::Fnv1a64 fnv;
    size_t size = 0;
    void put(std::string_view s) {
        fnv.update(s);
        size += s.size();
    }
};

// The shortest text that reads back to the same double, with ".0" after an integral value.
std::string layout_number(double v) {
    char buf[64];
    auto end = std::to_chars(buf, buf + sizeof buf, v).ptr;
    std::string s(buf, end);
    if (s.find_first_of(".e") == std::string::npos) s += ".0";
    return s;
}

template <class Sink>
class Writer {
public:
    explicit Writer(Sink& sink) : m_sink(sink) {}

    void state(const StoredState& s) {
        raw("{\"version\":");
        raw(std::to_string(s.version));
        raw(",\"savedAt\":");
        raw(std::to_string(s.saved_at));
        raw(",\"projects\":[");
        for (size_t i = 0; i < s.projects.size(); ++i) {
            if (i) raw(",");
            text(s.projects[i]);
        }
        raw("],\"activeProject\":");
        opt_text(s.active_project);
        raw(",\"tabs\":[");
        for (size_t i = 0; i < s.tabs.size(); ++i) {
            raw(i ? ",{\"path\":" : "{\"path\":");
            text(s.tabs[i].path);
            raw(",\"draft\":");
            opt_text(s.tabs[i].draft);
            tab_base(s.tabs[i]);
            raw("}");
        }
        raw("],\"activeTab\":");
        opt_text(s.active_tab);
        raw(",\"sessions\":[");
        for (size_t i = 0; i < s.sessions.size(); ++i) {
            if (i) raw(",");
            session(s.sessions[i]);
        }
        raw("],\"layout\":{");
        layout(s.layout);
        raw("}}");
    }

private:
    void raw(std::string_view s) { m_sink.put(s); }

    void session(const StoredSession& s) {
        raw("{\"projectRoot\":");
        text(s.project_root);
        raw(",\"name\":");
        text(s.name);
        raw(",\"cwd\":");
        opt_text(s.cwd);
        raw(",\"agent\":");
        opt_text(s.agent);
        raw(",\"agentSessionId\":");
        opt_text(s.agent_session_id);
        raw(",\"history\":");
        text(s.history);
        raw(s.active ? ",\"active\":true}" : ",\"active\":false}");
    }

    // Written only when present, so a session stored before drafts carried a base keeps its text
    // (and its checkpoint) byte for byte.
    void tab_base(const StoredTab& t) {
        if (t.base) {
            raw(",\"base\":{\"size\":");
            raw(std::to_string(t.base->size));
            raw(",\"mtime\":");
            raw(std::to_string(t.base->mtime));
            raw(",\"digest\":");
            text(t.base->digest);
            raw("}");
        }
        if (t.conflict) raw(",\"conflict\":true");
    }

    // Each layout key is written only when present.
    void layout(const StoredLayout& l) {
        bool first = true;
        auto member = [&](std::string_view name, std::string_view value) {
            raw(first ? "\"" : ",\"");
            raw(name);
            raw("\":");
            raw(value);
            first = false;
        };
        auto flag = [](bool b) { return b ? "true" : "false"; };
        if (l.sidebar_width) member("sidebarWidth", layout_number(*l.sidebar_width));
        if (l.term_height) member("termHeight", layout_number(*l.term_height));
        if (l.term_visible) member("termVisible", flag(*l.term_visible));
        if (l.editor_collapsed) member("editorCollapsed", flag(*l.editor_collapsed));
    }

    void opt_text(const std::optional<std::string>& s) {
        if (s)
            text(*s);
        else
            raw("null");
    }

    void text(std::string_view s) { base::put_json_string(s, [this](std::string_view piece) { raw(piece); }); }

    Sink& m_sink;
};

bool writable(const StoredState& s) {
    auto finite = [](const std::optional<double>& v) { return !v || std::isfinite(*v); };
    return finite(s.layout.sidebar_width) && finite(s.layout.term_height);
}

std::string hex(uint64_t v, int min_digits) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    do {
        out.insert(out.begin(), kHex[v & 15]);
        v >>= 4;
    } while (v);
    if (out.size() < static_cast<size_t>(min_digits)) out.insert(0, min_digits - out.size(), '0');
    return out;
}

std::string checkpoint_of(size_t size, uint64_t hash) {
    return "v1-" + hex(size, 1) + "-" + hex(hash, 16);
}

}  // namespace

base::Result<std::string> canonical_text(const StoredState& state) {
    if (!writable(state)) return base::error(kInvalidSession);
    // Sized first, so a large session is built in one allocation of exactly its length.
    CountSink count;
    Writer(count).state(state);
    std::string out(count.size, '\0');
    BufferSink sink{out.data()};
    Writer(sink).state(state);
    return out;
}

std::string session_checkpoint(std::string_view canonical) {
    return checkpoint_of(canonical.size(), base::fnv1a_64(canonical));
}

base::Result<std::string> state_checkpoint(const StoredState& state) {
    if (!writable(state)) return base::error(kInvalidSession);
    HashSink h;
    Writer(h).state(state);
    return checkpoint_of(h.size, h.fnv.hash);
}

}  // namespace state
