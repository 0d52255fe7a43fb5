// Locating an agent session's transcript (one JSON object per line, appended while the session
// runs) and reading it incrementally: each call returns the next complete lines after the
// caller's byte offset, within a line and byte budget, and starts near the end of a large file
// on a first read. Nothing is kept between calls. Lookups and reads answer "nothing" on any
// failure; the command turns that into its not-found chunk.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/unique_fd.h"
#include "command/command.h"
#include "transcript/agents.h"

namespace transcript {

inline constexpr uint64_t kTailWindow = 786'432;       // first read or shrunk file
inline constexpr size_t kReadBuffer = 8'192;     // small reads (a session file's first line)
inline constexpr size_t kReadBlock = 1u << 20;  // reads of the transcript reader
inline constexpr size_t kMaxLines = 8'000;             // per call
inline constexpr uint64_t kByteBudget = 3'145'728;     // consumed per call
inline constexpr uint64_t kMaxLineBytes = 524'288;     // newline included; longer ones dropped
inline constexpr int kCodexSearchDepth = 3;
inline constexpr uint64_t kCodexSearchBudget = 20'000;  // entries examined

struct TranscriptChunk {
    bool found = false;
    std::string path;
    uint64_t offset = 0;
    uint64_t size = 0;
    std::vector<std::string> lines;
    bool reset = true;
    bool truncated = false;
    // Where the part of the file the lines come from begins (past a partial line skipped): more
    // of the transcript lies before it when it is above 0.
    uint64_t start = 0;
    // The lines end where the caller's held lines begin (a read of the part before them).
    bool earlier = false;
};

// The chunk as compact JSON text: found, path, offset, size, lines, reset, truncated, and
// "start" where the lines begin when more of the file lies before them and the caller did not
// name that place: a first read of a long file from its end, and a read of an earlier part.
std::string chunk_json(const TranscriptChunk& chunk);

// The folder name the claude tool files a working folder's transcripts under: every character
// that is not an ASCII letter or digit becomes one '-'. None when `cwd` is not UTF-8.
std::optional<std::string> claude_project_key(std::string_view cwd);

// The canonical project folder of `cwd` in the claude home's projects folder; it must be a
// folder and stay inside the canonical projects folder.
std::optional<std::string> claude_project_dir(const std::string& claude_home, std::string_view cwd);

// The first file below `folder` (at most `depth` levels down) whose name ends with `suffix`,
// names that sort higher first. `counter` counts examined entries across the whole search,
// which gives up once it passes kCodexSearchBudget.
std::optional<std::string> find_newest_match(const std::string& folder, std::string_view suffix,
                                             int depth, uint64_t& counter);

std::optional<std::string> codex_transcript(const std::string& codex_home, std::string_view session_id);
std::optional<std::string> claude_transcript(const std::string& claude_home, std::string_view session_id,
                                             std::string_view cwd);
// Whether the agent writes transcripts this unit reads: claude and codex do, grok does not. The
// one list of them on this side; every lookup below answers nothing for another agent.
bool has_transcript(std::string_view agent);

// The transcript of a claude or codex session.
std::optional<std::string> resolve_transcript(const AgentEnv& env, std::string_view agent,
                                              std::string_view session_id, std::string_view cwd);

// A path the caller was given by an earlier chunk, opened when it still names the session's
// transcript: a regular file inside the agent's transcript folder (claude:
// "projects/<key>/<id>.jsonl"; codex: a "*-<id>.jsonl" below "sessions"), opened beneath that
// folder without following a link, so what is checked is what is read. None for anything else:
// a path from the page only ever leads to the transcript of the session it asks for.
std::optional<base::UniqueFd> given_transcript(const AgentEnv& env, std::string_view agent,
                                               std::string_view session_id, const std::string& path);

// The complete lines after `offset` (a first read when none), or from the tail window of
// `tail` bytes when there is no offset or the file has shrunk below it. Lines over the limit,
// not UTF-8 or empty once trailing carriage returns are cut are consumed and left out; an
// unfinished last line is left for a later call.
std::optional<TranscriptChunk> read_chunk(const std::string& path, std::optional<uint64_t> offset,
                                          uint64_t tail);
// The same, handing each kept line to `sink` (a view that lasts for the call only) instead of
// collecting it in `lines`.
using LineSink = std::function<void(std::string_view line)>;
std::optional<TranscriptChunk> read_chunk(const std::string& path, std::optional<uint64_t> offset,
                                          uint64_t tail, const LineSink& sink);
// The same from a file already open for reading; `path` is only reported.
std::optional<TranscriptChunk> read_chunk(int fd, const std::string& path, std::optional<uint64_t> offset,
                                          uint64_t tail, const LineSink& sink);

// The complete lines that end at or before `before`, from at most `window` bytes before it (a
// partial first line skipped), the last kMaxLines of them: the part of the transcript just
// before the part a caller holds. `start` tells where they begin; `offset` is `before`. None
// when the file cannot be read or is shorter than `before` (it was rewritten).
std::optional<TranscriptChunk> read_earlier(const std::string& path, uint64_t before, uint64_t window);
std::optional<TranscriptChunk> read_earlier(int fd, const std::string& path, uint64_t before, uint64_t window);

// Where and how to read: the caller's offset after the lines it holds, the file an earlier chunk
// named, and, for the part before the lines it holds, their start.
struct ReadRequest {
    std::optional<uint64_t> offset;
    std::optional<std::string> path;
    std::optional<uint64_t> before;
};

// The command's answer as JSON text: null for an agent without transcripts or an ill-formed
// id, the not-found chunk when the file cannot be located or read. The file is the given path
// when it still names the session's transcript, else it is located, and then read afresh (the
// caller's positions belong to another file). The lines go from the read buffer straight into
// the text; a first read answers up to 768 KiB of lines.
std::string read_transcript(const AgentEnv& env, std::string_view agent, std::string_view session_id,
                            std::string_view cwd, const ReadRequest& request);

}  // namespace transcript
