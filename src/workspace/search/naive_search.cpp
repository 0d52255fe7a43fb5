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
        hits.push_back({path, low.index() + 1, hit_text(line)});
    }
}

enum class Read { ok, passed_over, unreadable };

// Reads a file the walk found, by its name in its open folder: no link is followed, and the folder
// lies beneath the searched one, so the read stays inside it. Passed over: anything but a regular
// file of at most `limit` bytes; what the file grows by after its size was taken is not read.
Read read_found_file(const WalkedFile& file, uint64_t limit, std::string& bytes) {
    base::UniqueFd fd(::openat(file.folder_fd, file.name,
                               O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd) return is_unreadable_error(errno) ? Read::unreadable : Read::passed_over;
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) return Read::unreadable;
    if (!S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) > limit) return Read::passed_over;
    bytes.resize(static_cast<size_t>(st.st_size));
    size_t got = 0;
    while (got < bytes.size()) {
        ssize_t n = ::read(fd.get(), bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return Read::unreadable;
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    bytes.resize(got);
    return Read::ok;
}

}  // namespace

std::vector<SearchHit> naive_search(const std::string& folder, const std::string& query, size_t max,
                                    size_t* unreadable) {
    std::vector<SearchHit> hits;
    const std::string needle = base::lower_case(query);
    if (needle.empty()) return hits;
    std::string bytes, lowered;
    size_t files_unreadable = 0;
    size_t folders_unreadable = walk_files(
        folder, [&] { return hits.size() >= max; },
        [&](const WalkedFile& file) {
            // A hit's path is what the page opens: one whose name is not UTF-8 would be shown
            // by a stand-in name that leads nowhere.
            if (!base::valid_utf8(file.path)) return;
            Read read = read_found_file(file, kNaiveSearchFileLimit, bytes);
            if (read == Read::unreadable) ++files_unreadable;
            if (read != Read::ok) return;
            // ripgrep takes a NUL byte for the mark of a binary file and skips the file; so
            // does this search, so the two agree on binaries.
            if (std::memchr(bytes.data(), '\0', bytes.size())) return;
            search_text(bytes, needle, file.path, max, lowered, hits);
        });
    if (unreadable) *unreadable += files_unreadable + folders_unreadable;
    return hits;
}

}  // namespace workspace
