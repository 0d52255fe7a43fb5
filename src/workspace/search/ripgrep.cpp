// ripgrep as the searcher: started with an argument vector (the query after "-e", the folder
// after "--", so neither is ever read as an option), its JSON lines read as they arrive. JSON
// keeps a path holding ':' apart from the line number, and marks text that is not UTF-8.
#include <nlohmann/json.hpp>

#include "base/process.h"
#include "base/utf8.h"
#include "workspace/search/search.h"

namespace workspace {
namespace {

// Turns ripgrep's JSON lines into hits until `max` of them exist.
class MatchReader {
public:
    explicit MatchReader(size_t max) : m_max(max) {}

    void feed(std::string_view piece) {
        if (done()) return;
        m_pending.append(piece);
        size_t start = 0;
        for (size_t nl; !done() && (nl = m_pending.find('\n', start)) != std::string::npos;
             start = nl + 1)
            take_line(std::string_view(m_pending).substr(start, nl - start));
        m_pending.erase(0, done() ? m_pending.size() : start);
    }
    void finish() {
        if (!done() && !m_pending.empty()) take_line(m_pending);
        m_pending.clear();
    }

    bool unreadable() const { return m_unreadable; }
    bool full() const { return m_hits.size() >= m_max; }
    bool done() const { return m_unreadable || full(); }
    std::vector<SearchHit> take_hits() { return std::move(m_hits); }

private:

    void take_line(std::string_view line) {
        if (line.empty()) return;
        auto record = nlohmann::json::parse(line, nullptr, false);
        if (record.is_discarded() || !record.is_object()) {
            m_unreadable = true;
            return;
        }
        if (record.value("type", "") != "match") return;
        const auto& data = record["data"];
        // Paths and lines that are not UTF-8 arrive as "bytes": such output counts as
        // unreadable, and the built-in search answers for the folder instead.
        const auto* path = text_of(data, "path");
        const auto* text = text_of(data, "lines");
        if (!path || !text || !data.contains("line_number") ||
            !data["line_number"].is_number_unsigned()) {
            m_unreadable = true;
            return;
        }
        std::string_view line_text(*text);
        if (line_text.ends_with('\n')) {
            line_text.remove_suffix(1);
            if (line_text.ends_with('\r')) line_text.remove_suffix(1);
        }
        m_hits.push_back({*path, data["line_number"].get<uint64_t>(), hit_text(line_text)});
    }

    static const std::string* text_of(const nlohmann::json& data, const char* key) {
        if (!data.is_object() || !data.contains(key)) return nullptr;
        const auto& field = data[key];
        if (!field.is_object() || !field.contains("text") || !field["text"].is_string())
            return nullptr;
        return field["text"].get_ptr<const std::string*>();
    }

    size_t m_max;
    std::string m_pending;
    std::vector<SearchHit> m_hits;
    bool m_unreadable = false;
};

}  // namespace

std::optional<std::vector<SearchHit>> ripgrep_search(const std::string& folder,
                                                     const std::string& query, size_t max,
                                                     bool include_hidden) {
    if (max == 0) return std::vector<SearchHit>{};
    std::vector<std::string> argv = {
        "rg", "--json", "--line-number", "--no-heading", "--fixed-strings", "--smart-case",
        "--max-columns", "300", "--max-filesize", "2M", "-m", "50"};
    if (include_hidden) {
        argv.push_back("--hidden");
        argv.push_back("--no-ignore");
    }
    argv.push_back("-e");
    argv.push_back(query);
    argv.push_back("--");
    argv.push_back(folder);

    MatchReader reader(max);
    // Nothing is kept by the runner itself: the reader takes stdout as it comes, stderr is
    // dropped. Once the reader has its hits (or gave up) ripgrep is ended: a common word would
    // otherwise have it walk and print the whole tree for nobody.
    auto ran = process::run({.argv = std::move(argv),
                             .output_limit = 0,
                             .on_output = [&](std::string_view piece, bool is_stderr) {
                                 if (!is_stderr) reader.feed(piece);
                             },
                             .enough = [&] { return reader.done(); }});
    if (!ran) return std::nullopt;
    reader.finish();
    if (reader.full()) return reader.take_hits();
    if (reader.unreadable()) return std::nullopt;
    // 1 is ripgrep's answer for "no match"; anything else (2 for an unreadable file, a signal)
    // makes what was printed untrustworthy.
    if (ran->signal == 0 && (ran->exit_code == 0 || ran->exit_code == 1)) return reader.take_hits();
    return std::nullopt;
}

}  // namespace workspace
