// ripgrep as the searcher: started with an argument vector (the query after "-e", the folder
// after "--", so neither is ever read as an option), its JSON lines read as they arrive. JSON
// keeps a path holding ':' apart from the line number, and marks text that is not UTF-8. Each
// line it prints is answered only once it is found in the file opened beneath the searched
// folder's descriptor.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <nlohmann/json.hpp>

#include "base/process.h"
#include "base/unique_fd.h"
#include "base/utf8.h"
#include "secure_fs/secure_fs.h"
#include "workspace/search/search.h"

namespace workspace {
namespace {

// One line ripgrep printed: where it says the line is, and the line as it read it.
struct Match {
    std::string path;
    uint64_t line = 0;
    std::optional<uint64_t> offset;  // of the line's first byte in the file
    std::string text;                // the whole line, its line break included
};

// Turns ripgrep's JSON lines into matches until `max` of them exist.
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
    bool full() const { return m_matches.size() >= m_max; }
    bool done() const { return m_unreadable || full(); }
    std::vector<Match> take_matches() { return std::move(m_matches); }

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
        Match match{*path, data["line_number"].get<uint64_t>(), std::nullopt, *text};
        if (data.contains("absolute_offset") && data["absolute_offset"].is_number_unsigned())
            match.offset = data["absolute_offset"].get<uint64_t>();
        m_matches.push_back(std::move(match));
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
    std::vector<Match> m_matches;
    bool m_unreadable = false;
};

// Whether the open file holds `expected` at `offset`.
bool holds_at(int fd, uint64_t offset, std::string_view expected, std::string& buffer) {
    buffer.resize(expected.size());
    size_t got = 0;
    while (got < buffer.size()) {
        ssize_t n =
            ::pread(fd, buffer.data() + got, buffer.size() - got, static_cast<off_t>(offset + got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        got += static_cast<size_t>(n);
    }
    return buffer == expected;
}

// The matches whose line is in the file as it is found from the searched folder's descriptor,
// beneath it and through no link. ripgrep reads by path, and a folder of the project swapped for
// a link while it walks would have it read, and print, a file outside: such a line is not there.
std::vector<SearchHit> confirmed(int folder, const std::string& folder_path,
                                 std::vector<Match> matches) {
    const std::string prefix = folder_path.ends_with('/') ? folder_path : folder_path + "/";
    std::vector<SearchHit> hits;
    std::string opened, buffer;
    base::UniqueFd file;
    for (Match& match : matches) {
        if (!match.offset || !match.path.starts_with(prefix)) continue;
        std::string_view relative = std::string_view(match.path).substr(prefix.size());
        // ripgrep prints a file's lines together: each file is opened once.
        if (relative != opened) {
            opened = relative;
            auto fd = secure_fs::open_beneath(folder, opened, O_RDONLY | O_NONBLOCK | O_NOCTTY);
            struct stat st;
            file = fd && ::fstat(fd->get(), &st) == 0 && S_ISREG(st.st_mode) ? std::move(*fd)
                                                                             : base::UniqueFd();
        }
        if (!file || !holds_at(file.get(), *match.offset, match.text, buffer)) continue;
        std::string_view line_text(match.text);
        if (line_text.ends_with('\n')) {
            line_text.remove_suffix(1);
            if (line_text.ends_with('\r')) line_text.remove_suffix(1);
        }
        std::string text = hit_text(line_text);
        hits.push_back({std::move(match.path), match.line, std::move(text)});
    }
    return hits;
}

}  // namespace

std::optional<std::vector<SearchHit>> ripgrep_search(const std::string& folder,
                                                     const std::string& query, size_t max,
                                                     bool include_hidden) {
    if (max == 0) return std::vector<SearchHit>{};
    // What ripgrep prints is checked against this descriptor; a folder that is not there, or is
    // a link now, holds nothing to find.
    auto folder_fd = secure_fs::open_no_symlinks(folder, O_RDONLY | O_DIRECTORY);
    if (!folder_fd) return std::vector<SearchHit>{};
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
    // 1 is ripgrep's answer for "no match"; anything else (2 for an unreadable file, a signal)
    // makes what was printed untrustworthy, unless it had printed enough before.
    bool usable = reader.full() || (!reader.unreadable() && ran->signal == 0 &&
                                    (ran->exit_code == 0 || ran->exit_code == 1));
    if (!usable) return std::nullopt;
    return confirmed(folder_fd->get(), folder, reader.take_matches());
}

}  // namespace workspace
