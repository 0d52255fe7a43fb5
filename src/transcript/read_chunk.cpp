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

}  // namespace

std::optional<TranscriptChunk> read_chunk(const std::string& path, std::optional<uint64_t> offset,
                                          uint64_t tail, const LineSink& sink) {
    struct stat st;
    auto fd = open_regular_following(path, &st);
    if (!fd) return std::nullopt;

    TranscriptChunk chunk;
    chunk.found = true;
    chunk.path = path;
    chunk.size = static_cast<uint64_t>(st.st_size);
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
    LineReader reader(fd->get(), start);
    uint64_t position = start;
    if (skip) {
        auto piece = reader.next(0);
        if (!piece) return std::nullopt;
        position += piece->length;
    }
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
        if (piece->length <= kMaxLineBytes) {
            std::string_view line = piece->kept.substr(0, piece->kept.size() - 1);
            if (!piece->non_ascii || valid_utf8(line)) {
                while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
                if (!line.empty()) {
                    sink(line);
                    ++kept;
                }
            }
        }
        position += piece->length;
    }
    chunk.offset = position;
    return chunk;
}

std::optional<TranscriptChunk> read_chunk(const std::string& path, std::optional<uint64_t> offset,
                                          uint64_t tail) {
    std::vector<std::string> lines;
    auto chunk = read_chunk(path, offset, tail, [&](std::string_view line) { lines.emplace_back(line); });
    if (chunk) chunk->lines = std::move(lines);
    return chunk;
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
                            std::string_view cwd, std::optional<uint64_t> offset) {
    if ((agent != "claude" && agent != "codex") || !valid_agent_session_id(session_id))
        return "null";
    auto path = resolve_transcript(env, agent, session_id, cwd);
    if (!path) return chunk_json(TranscriptChunk{});
    // The lines are escaped straight from the read buffer into the answer.
    JsonLines lines;
    auto chunk = read_chunk(*path, offset, kTailWindow, [&](std::string_view line) { lines.add(line); });
    if (!chunk) return chunk_json(TranscriptChunk{});
    return answer(*chunk, lines.text);
}

}  // namespace transcript
