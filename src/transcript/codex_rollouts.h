// The codex tool's rollout files read as a whole folder: their first lines, the sessions that
// began in a working folder after a process started, and the session a "codex resume" command
// line names. Used where no process of the terminal holds the rollout open.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace transcript {

using TimePoint = std::chrono::system_clock::time_point;

// A rollout's "session_meta" line: the session id, the working folder and when the session began.
struct CodexMeta {
    std::string id;
    std::optional<std::string> cwd;
    std::optional<TimePoint> began;
};
std::optional<CodexMeta> codex_meta_from_line(std::string_view line);

// A rollout file and its first line.
struct CodexRollout {
    std::string path;
    CodexMeta meta;
};
// The first line of the file at `path` (a regular file, at most 64 KiB of it) as a meta record.
std::optional<CodexMeta> read_codex_meta(const std::string& path);

// "2026-12-15T18:25:37.953Z" or with a "+hh:mm" / "-hh:mm" offset; fractions of any length.
std::optional<TimePoint> parse_utc_timestamp(std::string_view text);

// A process that runs codex: the native program, or node running the npm package's script.
bool looks_like_codex(const std::vector<std::string>& argv, std::string_view comm);

// What a codex command line asks to resume: a session by id, or the last one (of the working
// folder, or of any with "--all"). None for a fresh session, the picker, or a session name.
struct CodexResume {
    std::optional<std::string> id;
    bool last = false;
    bool all_folders = false;
};
std::optional<CodexResume> codex_resume_in_command(const std::vector<std::string>& argv);

// The rollout of `cwd` whose session began last, at or after `started`; rollouts in day folders
// well before `started` are not looked at. Passed over: the ids in `taken`, and a rollout begun
// at or after one of `later_starts` (another codex started there meanwhile).
std::optional<CodexRollout> newest_rollout_begun_after(const std::string& sessions, const std::string& cwd,
                                                      TimePoint started,
                                                      const std::vector<std::string>& taken = {},
                                                      const std::vector<TimePoint>& later_starts = {});

// The session a resume command continues: the rollout of the named id, or the rollout written
// last (of `cwd` unless all folders were asked for). None without a resume.
std::optional<CodexRollout> resumed_rollout(const std::string& codex_home, const std::string& sessions,
                                           const std::string& cwd, const std::optional<CodexResume>& resume);

}  // namespace transcript
