#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "base/json_text.h"
#include "base/utf8.h"
#include "transcript/files.h"
#include "transcript/transcript.h"

namespace transcript {
namespace {

struct Piece {
    uint64_t length = 0;     // bytes consumed, the newline included
    bool newline = false;    // false: the file ended first
    bool non_ascii = false;  // some byte before the newline is not ASCII
    std::string_view kept;   // its first bytes, as many as the caller asked for
};

// A reader of newline-terminated pieces from a position of the file. It reads in large blocks
// into a buffer the thread keeps between calls (a whole tail window is one read) and hands out
// views into it; only a piece that crosses a block boundary is copied, and only as much of it as
// the caller keeps, so an over-long line is counted and skipped without being held whole. A
// short read is the end of the file.
class LineReader {
public:
    LineReader(int fd, uint64_t position) : m_fd(fd), m_position(position) {
        thread_local std::unique_ptr<char[]> buffer(new char[kReadBlock]);
        m_buf = buffer.get();
    }

    // The next piece; its view lasts until the next call. None on a read failure.
    std::optional<Piece> next(uint64_t keep) {
        Piece piece;
        m_carry.clear();
        bool carried = false;
        while (true) {
            if (m_pos == m_len && (m_at_end || !fill())) {
                if (m_failed) return std::nullopt;
                piece.kept = carried ? std::string_view(m_carry) : std::string_view();
                return piece;
            }
            const char* start = m_buf + m_pos;
            size_t available = m_len - m_pos;
            size_t end = find_line_end(start, available, piece.non_ascii);
            bool newline = end < available;
            size_t take = newline ? end + 1 : available;
            m_pos += take;
            piece.length += take;
            uint64_t room = carried ? keep - std::min<uint64_t>(keep, m_carry.size()) : keep;
            size_t keep_here = static_cast<size_t>(std::min<uint64_t>(take, room));
            if (newline && !carried) {
                piece.newline = true;
                piece.kept = std::string_view(start, keep_here);
                return piece;
            }
            m_carry.append(start, keep_here);
            carried = true;
            if (newline) {
                piece.newline = true;
                piece.kept = m_carry;
                return piece;
            }
        }
    }

private:
    bool fill() {
        ssize_t n;
        do {
            n = ::pread(m_fd, m_buf, kReadBlock, static_cast<off_t>(m_position));
        } while (n < 0 && errno == EINTR);
        if (n < 0) m_failed = true;
        if (n <= 0) return false;
        m_position += static_cast<uint64_t>(n);
        m_pos = 0;
        m_len = static_cast<size_t>(n);
        m_at_end = m_len < kReadBlock;
        return true;
    }

    int m_fd;
    uint64_t m_position;
    char* m_buf;
    size_t m_pos = 0;
    size_t m_len = 0;
    bool m_at_end = false;
    bool m_failed = false;
    std::string m_carry;
};

// The line a piece holds as the reader hands it out: none for a line that is too long, not
// UTF-8, or empty once its trailing carriage returns are cut.
std::optional<std::string_view> kept_line(const Piece& piece) {
    if (piece.length > kMaxLineBytes) return std::nullopt;
    std::string_view line = piece.kept.substr(0, piece.kept.size() - 1);
    if (piece.non_ascii && !valid_utf8(line)) return std::nullopt;
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) return std::nullopt;
    return line;
}

// A chunk of the open file with its path and size; none unless it is a regular file.
std::optional<TranscriptChunk> chunk_of(int fd, const std::string& path) {
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    TranscriptChunk chunk;
    chunk.found = true;
    chunk.path = path;
    chunk.size = static_cast<uint64_t>(st.st_size);
    return chunk;
}

// Where the line that holds byte `at` begins: just past the last newline before it, or 0.
std::optional<uint64_t> line_start_before(int fd, uint64_t at) {
    char buf[kReadBuffer * 8];
    while (at > 0) {
        size_t want = static_cast<size_t>(std::min<uint64_t>(sizeof buf, at));
        ssize_t n;
        do {
            n = ::pread(fd, buf, want, static_cast<off_t>(at - want));
        } while (n < 0 && errno == EINTR);
        if (n != static_cast<ssize_t>(want)) return std::nullopt;
        const void* newline = ::memrchr(buf, '\n', want);
        if (newline) return at - want + static_cast<size_t>(static_cast<const char*>(newline) - buf) + 1;
        at -= want;
    }
    return 0;
}

}  // namespace

std::optional<TranscriptChunk> read_chunk(int fd, const std::string& path, std::optional<uint64_t> offset,
                                          uint64_t tail, const LineSink& sink) {
    auto opened = chunk_of(fd, path);
    if (!opened) return std::nullopt;
    TranscriptChunk& chunk = *opened;
    uint64_t start = 0;
    bool skip = false;
    if (offset && *offset <= chunk.size) {
        start = *offset;
        chunk.reset = false;
    } else if (chunk.size > tail) {
        // First read, or the file shrank below the caller's position: only its tail is worth
        // showing, starting at the first whole line in it.
        start = chunk.size - tail;
        skip = true;
    }
    LineReader reader(fd, start);
    uint64_t position = start;
    if (skip) {
        auto piece = reader.next(0);
        if (!piece) return std::nullopt;
        position += piece->length;
    }
    chunk.start = position;
    size_t kept = 0;
    chunk.truncated = true;
    while (kept < kMaxLines && position - start < kByteBudget) {
        auto piece = reader.next(kMaxLineBytes);
        if (!piece) return std::nullopt;
        if (!piece->newline) {
            // End of the file, or a line still being written: it is read whole next time.
            chunk.truncated = false;
            break;
        }
        if (auto line = kept_line(*piece)) {
            sink(*line);
            ++kept;
        }
        position += piece->length;
    }
    chunk.offset = position;
    return std::move(chunk);
}

std::optional<TranscriptChunk> read_chunk(const std::string& path, std::optional<uint64_t> offset,
                                          uint64_t tail, const LineSink& sink) {
    auto fd = open_regular_following(path);
    if (!fd) return std::nullopt;
    return read_chunk(fd->get(), path, offset, tail, sink);
}

std::optional<TranscriptChunk> read_chunk(const std::string& path, std::optional<uint64_t> offset,
                                          uint64_t tail) {
    std::vector<std::string> lines;
    auto chunk = read_chunk(path, offset, tail, [&](std::string_view line) { lines.emplace_back(line); });
    if (chunk) chunk->lines = std::move(lines);
    return chunk;
}

std::optional<TranscriptChunk> read_earlier(int fd, const std::string& path, uint64_t before, uint64_t window) {
    auto opened = chunk_of(fd, path);
    if (!opened) return std::nullopt;
    TranscriptChunk& chunk = *opened;
    chunk.reset = false;
    chunk.earlier = true;
    chunk.truncated = false;
    chunk.offset = before;
    if (before > chunk.size) return std::nullopt;
    uint64_t start = before > window ? before - window : 0;
    LineReader reader(fd, start);
    uint64_t position = start;
    if (start > 0) {
        auto piece = reader.next(0);
        if (!piece) return std::nullopt;
        position += piece->length;
        if (position >= before) {
            // One line fills the whole window (far over the line limit, so it is left out): the
            // answer is where it starts, and the caller's next earlier read goes on from there.
            auto line_start = line_start_before(fd, start);
            if (!line_start) return std::nullopt;
            chunk.start = *line_start;
            return std::move(chunk);
        }
    }
    // Where each kept line began, to start the answer at its last kMaxLines.
    std::vector<std::pair<uint64_t, std::string>> lines;
    uint64_t first = position;
    while (position < before) {
        auto piece = reader.next(kMaxLineBytes);
        if (!piece) return std::nullopt;
        // The caller's lines begin at `before`, which is a line's start: a piece that runs past
        // it means the file is not the one the caller read.
        if (!piece->newline || position + piece->length > before) return std::nullopt;
        if (auto line = kept_line(*piece)) lines.emplace_back(position, std::string(*line));
        position += piece->length;
    }
    size_t from = lines.size() > kMaxLines ? lines.size() - kMaxLines : 0;
    chunk.start = from ? lines[from].first : first;
    for (size_t i = from; i < lines.size(); ++i) chunk.lines.push_back(std::move(lines[i].second));
    return std::move(chunk);
}

std::optional<TranscriptChunk> read_earlier(const std::string& path, uint64_t before, uint64_t window) {
    auto fd = open_regular_following(path);
    if (!fd) return std::nullopt;
    return read_earlier(fd->get(), path, before, window);
}

namespace {

// The elements of the "lines" array, each line escaped as it arrives.
struct JsonLines {
    std::string text;
    void add(std::string_view line) {
        if (!text.empty()) text += ',';
        base::append_json_string(text, line);
    }
};

// The chunk around its lines' text. `offset` is only known once reading is done, which is why
// the lines are written apart and the fields before them put in front afterwards.
std::string answer(const TranscriptChunk& chunk, const std::string& lines) {
    std::string out = "{\"found\":";
    out += chunk.found ? "true" : "false";
    out += ",\"path\":";
    base::append_json_string(out, base::lossy_utf8(chunk.path));
    out += ",\"offset\":" + std::to_string(chunk.offset) + ",\"size\":" + std::to_string(chunk.size) +
           ",\"lines\":[";
    out.reserve(out.size() + lines.size() + 40);
    out += lines;
    out += "],\"reset\":";
    out += chunk.reset ? "true" : "false";
    out += ",\"truncated\":";
    out += chunk.truncated ? "true" : "false";
    if (chunk.start > 0 && (chunk.reset || chunk.earlier)) out += ",\"start\":" + std::to_string(chunk.start);
    out += "}";
    return out;
}

}  // namespace

std::string chunk_json(const TranscriptChunk& chunk) {
    JsonLines lines;
    for (const std::string& line : chunk.lines) lines.add(line);
    return answer(chunk, lines.text);
}

std::string read_transcript(const AgentEnv& env, std::string_view agent, std::string_view session_id,
                            std::string_view cwd, const ReadRequest& request) {
    if (!has_transcript(agent) || !valid_agent_session_id(session_id)) return "null";
    std::string path;
    std::optional<base::UniqueFd> fd;
    if (request.path) {
        fd = given_transcript(env, agent, session_id, *request.path);
        path = *request.path;
    }
    // Positions given with a path belong to that file: another one is read from its end.
    bool afresh = request.path && !fd;
    if (!fd) {
        auto located = resolve_transcript(env, agent, session_id, cwd);
        if (located) fd = open_regular_following(*located);
        if (!fd) return chunk_json(TranscriptChunk{});
        path = std::move(*located);
    }
    if (request.before && !afresh) {
        auto chunk = read_earlier(fd->get(), path, *request.before, kTailWindow);
        // An earlier part that no longer fits what the caller holds: the file was rewritten.
        if (chunk) return chunk_json(*chunk);
        afresh = true;
    }
    // The lines are escaped straight from the read buffer into the answer.
    JsonLines lines;
    auto chunk = read_chunk(fd->get(), path, afresh ? std::nullopt : request.offset, kTailWindow,
                            [&](std::string_view line) { lines.add(line); });
    if (!chunk) return chunk_json(TranscriptChunk{});
    return answer(*chunk, lines.text);
}

}  // namespace transcript
