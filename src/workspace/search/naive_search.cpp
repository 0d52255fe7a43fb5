// The built-in searcher. A file is checked and lower-cased whole and searched in one pass;
// lower-casing never makes or removes a line break, so the n-th line of the lower-case text is the
// n-th line of the file, and a match's line is found by counting breaks in both.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/unique_fd.h"
#include "base/utf8.h"
#include "workspace/search/search.h"
#include "workspace/walk/tree_walk.h"

namespace workspace {
namespace {

// Walks forward through the lines of a text, counting them.
class LineCursor {
public:
    explicit LineCursor(std::string_view text) : m_text(text) {}

    // Moves to the line that holds byte `at` (at or after the current line).
    void seek_to_offset(size_t at) {
        while (true) {
            const void* nl = std::memchr(m_text.data() + m_start, '\n', at - m_start);
            if (!nl) return;
            m_start = static_cast<const char*>(nl) - m_text.data() + 1;
            ++m_index;
        }
    }
    // Moves forward to line `index`.
    void seek_to_line(uint64_t index) {
        while (m_index < index) {
            const void* nl = std::memchr(m_text.data() + m_start, '\n', m_text.size() - m_start);
            if (!nl) return;
            m_start = static_cast<const char*>(nl) - m_text.data() + 1;
            ++m_index;
        }
    }
    uint64_t index() const { return m_index; }
    size_t start() const { return m_start; }
    // The end of the current line, before its '\n' (and a '\r' just before it).
    size_t content_end() const {
        const void* nl = std::memchr(m_text.data() + m_start, '\n', m_text.size() - m_start);
        if (!nl) return m_text.size();
        size_t end = static_cast<const char*>(nl) - m_text.data();
        return end > m_start && m_text[end - 1] == '\r' ? end - 1 : end;
    }
    size_t next_line_start() const {
        const void* nl = std::memchr(m_text.data() + m_start, '\n', m_text.size() - m_start);
        return nl ? static_cast<const char*>(nl) - m_text.data() + 1 : m_text.size();
    }

private:
    std::string_view m_text;
    size_t m_start = 0;
    uint64_t m_index = 0;
};

// `lowered` is the caller's buffer, reused from file to file: most files do not match, and a
// fresh buffer each time would cost more than the search itself.
void search_text(std::string_view text, std::string_view needle, const std::string& path,
                 size_t max, std::string& lowered, std::vector<SearchHit>& hits) {
    // ASCII text keeps its offsets when lower-cased, so one cursor serves both.
    const bool same_offsets = base::ascii_lower_case(text, lowered);
    if (!same_offsets) {
        if (!base::valid_utf8(text)) return;
        base::lower_case_into(text, lowered);
    }
    LineCursor low(lowered), original(text);
    size_t from = 0;
    while (hits.size() < max && from < lowered.size()) {
        const void* found =
            ::memmem(lowered.data() + from, lowered.size() - from, needle.data(), needle.size());
        if (!found) return;
        size_t at = static_cast<const char*>(found) - lowered.data();
        low.seek_to_offset(at);
        from = low.next_line_start();
        // A match that runs into the line break is no match within the line.
        if (at + needle.size() > low.content_end()) continue;
        std::string_view line;
        if (same_offsets) {
            line = text.substr(low.start(), low.content_end() - low.start());
        } else {
            original.seek_to_line(low.index());
            line = text.substr(original.start(), original.content_end() - original.start());
        }
        hits.push_back({base::lossy_utf8(path), low.index() + 1, hit_text(line)});
    }
}

// Reads a file the walk found, by its name in its open folder: no link is followed, and the folder
// lies beneath the searched one, so the read stays inside it. None for anything but a regular
// file of at most `limit` bytes; what the file grows by after its size was taken is not read.
bool read_found_file(const WalkedFile& file, uint64_t limit, std::string& bytes) {
    base::UniqueFd fd(::openat(file.folder_fd, file.name,
                               O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat st;
    if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<uint64_t>(st.st_size) > limit)
        return false;
    bytes.resize(static_cast<size_t>(st.st_size));
    size_t got = 0;
    while (got < bytes.size()) {
        ssize_t n = ::read(fd.get(), bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    bytes.resize(got);
    return true;
}

}  // namespace

std::vector<SearchHit> naive_search(const std::string& folder, const std::string& query,
                                    size_t max) {
    std::vector<SearchHit> hits;
    const std::string needle = base::lower_case(query);
    if (needle.empty()) return hits;
    std::string bytes, lowered;
    walk_files(
        folder, [&] { return hits.size() >= max; },
        [&](const WalkedFile& file) {
            if (!read_found_file(file, kNaiveSearchFileLimit, bytes)) return;
            // ripgrep takes a NUL byte for the mark of a binary file and skips the file; so
            // does this search, so the two agree on binaries.
            if (std::memchr(bytes.data(), '\0', bytes.size())) return;
            search_text(bytes, needle, file.path, max, lowered, hits);
        });
    return hits;
}

}  // namespace workspace
