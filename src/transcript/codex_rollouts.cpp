#include "transcript/codex_rollouts.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "transcript/files.h"
#include "transcript/transcript.h"

namespace transcript {
namespace {

constexpr size_t kFirstLineLimit = 65'536;
// Day folders are named in the tool's local time: a margin keeps any time zone's folder of the
// day a process started in.
constexpr auto kDayFolderMargin = std::chrono::hours(26);

// Bytes up to and including the first newline, at most kFirstLineLimit in all (a cut line is
// no JSON and is refused later). None on a read failure or when it is not UTF-8.
std::optional<std::string> first_line(int fd) {
    std::string line;
    char buf[kReadBuffer];
    while (line.size() < kFirstLineLimit) {
        size_t want = std::min(sizeof buf, kFirstLineLimit - line.size());
        ssize_t n = ::read(fd, buf, want);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        const void* newline = std::memchr(buf, '\n', static_cast<size_t>(n));
        if (newline) {
            line.append(buf, static_cast<size_t>(static_cast<const char*>(newline) - buf) + 1);
            break;
        }
        line.append(buf, static_cast<size_t>(n));
    }
    if (!valid_utf8(line)) return std::nullopt;
    return line;
}

bool all_digits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

struct Rollout {
    std::string path;
    struct timespec modified;
};

// The "*.jsonl" files below `folder`, down to the day folders. With `from` (year, month, day),
// numbered folders of earlier dates are passed over unopened.
void collect_rollouts(const std::string& folder, int depth, const std::optional<std::array<int, 3>>& from,
                      std::array<int, 3> prefix, uint64_t& counter, std::vector<Rollout>& out) {
    auto names = list_names(folder);
    if (!names) return;
    for (const std::string& name : *names) {
        if (++counter > kCodexSearchBudget) return;
        std::string path = join(folder, name);
        struct stat st;
        if (::stat(path.c_str(), &st) != 0) continue;
        if (S_ISREG(st.st_mode)) {
            if (name_parts(name).extension == "jsonl") out.push_back({std::move(path), st.st_mtim});
            continue;
        }
        if (!S_ISDIR(st.st_mode) || depth >= kCodexSearchDepth) continue;
        std::array<int, 3> next = prefix;
        if (all_digits(name) && name.size() <= 4) {
            next[static_cast<size_t>(depth)] = std::stoi(name);
            // Compare the date so far with the first date wanted, to this folder's depth.
            if (from && std::lexicographical_compare(next.begin(), next.begin() + depth + 1, from->begin(),
                                                     from->begin() + depth + 1))
                continue;
        }
        collect_rollouts(path, depth + 1, from, next, counter, out);
    }
}

bool later(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
}

bool same_folder(const std::optional<std::string>& recorded, const std::string& cwd) {
    if (!recorded) return false;
    if (*recorded == cwd) return true;
    // The tool may record the folder as the shell named it, through a link.
    return recorded->starts_with('/') && canonical(*recorded) == cwd;
}

std::string_view word_value_flags[] = {"-c", "--config", "-m", "--model", "-p", "--profile", "-s", "--sandbox",
                                       "-a", "--ask-for-approval", "-C", "--cd", "-i", "--image", "--add-dir",
                                       "--enable", "--disable", "--local-provider", "--remote"};

bool takes_value(std::string_view word) {
    return std::find(std::begin(word_value_flags), std::end(word_value_flags), word) != std::end(word_value_flags);
}

}  // namespace

std::optional<CodexMeta> read_codex_meta(const std::string& path) {
    auto fd = open_regular_following(path);
    if (!fd) return std::nullopt;
    auto line = first_line(fd->get());
    if (!line) return std::nullopt;
    return codex_meta_from_line(*line);
}

std::optional<TimePoint> parse_utc_timestamp(std::string_view text) {
    auto number = [&](size_t at, size_t len) -> std::optional<int> {
        if (at + len > text.size()) return std::nullopt;
        std::string_view digits = text.substr(at, len);
        if (!all_digits(digits)) return std::nullopt;
        return std::stoi(std::string(digits));
    };
    auto year = number(0, 4), month = number(5, 2), day = number(8, 2);
    auto hour = number(11, 2), minute = number(14, 2), second = number(17, 2);
    if (!year || !month || !day || !hour || !minute || !second || text[4] != '-' || text[7] != '-' ||
        (text[10] != 'T' && text[10] != ' ') || text[13] != ':' || text[16] != ':')
        return std::nullopt;
    if (*month < 1 || *month > 12 || *day < 1 || *day > 31 || *hour > 23 || *minute > 59 || *second > 60)
        return std::nullopt;
    size_t at = 19;
    std::chrono::nanoseconds fraction{0};
    if (at < text.size() && text[at] == '.') {
        int64_t scale = 100'000'000;
        size_t start = ++at;
        for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at, scale /= 10)
            fraction += std::chrono::nanoseconds((text[at] - '0') * scale);
        if (at == start) return std::nullopt;
    }
    std::chrono::seconds offset{0};
    std::string_view zone = text.substr(at);
    if (zone == "Z" || zone == "z") {
    } else if (zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && zone[3] == ':') {
        auto oh = number(at + 1, 2), om = number(at + 4, 2);
        if (!oh || !om) return std::nullopt;
        offset = std::chrono::hours(*oh) + std::chrono::minutes(*om);
        if (zone[0] == '-') offset = -offset;
    } else {
        return std::nullopt;
    }
    std::tm parts{};
    parts.tm_year = *year - 1900;
    parts.tm_mon = *month - 1;
    parts.tm_mday = *day;
    parts.tm_hour = *hour;
    parts.tm_min = *minute;
    parts.tm_sec = *second;
    time_t seconds = ::timegm(&parts);
    auto at_utc = std::chrono::system_clock::from_time_t(seconds) - offset;
    return at_utc + std::chrono::duration_cast<std::chrono::system_clock::duration>(fraction);
}

std::optional<CodexResume> codex_resume_in_command(const std::vector<std::string>& argv) {
    // The words after the program: argv[0] for the native program, argv[1] under node.
    std::string_view first = argv.empty() ? std::string_view() : std::string_view(argv[0]);
    size_t slash = first.rfind('/');
    if (slash != std::string_view::npos) first.remove_prefix(slash + 1);
    size_t program = argv.size() > 1 && first.starts_with("node") ? 1 : 0;
    std::vector<std::string_view> positional;
    CodexResume resume;
    bool resuming = false;
    for (size_t i = program + 1; i < argv.size(); ++i) {
        std::string_view word = argv[i];
        if (word == "--") {
            for (++i; i < argv.size(); ++i) positional.push_back(argv[i]);
            break;
        }
        if (word.starts_with('-') && word.size() > 1) {
            if (resuming && word == "--last") resume.last = true;
            if (resuming && word == "--all") resume.all_folders = true;
            if (takes_value(word)) ++i;
            continue;
        }
        // The first plain word is the subcommand (or a prompt); only "resume" continues a session.
        if (!resuming && positional.empty()) {
            if (word != "resume") return std::nullopt;
            resuming = true;
            continue;
        }
        positional.push_back(word);
    }
    if (!resuming) return std::nullopt;
    if (!positional.empty()) {
        // A session name is the tool's to look up; only an id is taken from the command line.
        if (!valid_agent_session_id(positional.front())) return std::nullopt;
        resume.id = std::string(positional.front());
        resume.last = false;
        return resume;
    }
    if (!resume.last) return std::nullopt;
    return resume;
}

std::optional<CodexRollout> newest_rollout_begun_after(const std::string& sessions, const std::string& cwd,
                                                       TimePoint started, const std::vector<std::string>& taken,
                                                       const std::vector<TimePoint>& later_starts) {
    time_t day = std::chrono::system_clock::to_time_t(started - kDayFolderMargin);
    std::tm parts{};
    if (!::gmtime_r(&day, &parts)) return std::nullopt;
    std::array<int, 3> from{parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday};
    std::vector<Rollout> rollouts;
    uint64_t counter = 0;
    collect_rollouts(sessions, 0, from, {0, 0, 0}, counter, rollouts);
    const auto started_at = std::chrono::system_clock::to_time_t(started);
    std::optional<CodexRollout> best;
    for (Rollout& file : rollouts) {
        // A file last written before the process started cannot hold a session that began after.
        if (file.modified.tv_sec < started_at) continue;
        auto meta = read_codex_meta(file.path);
        if (!meta || !meta->began || *meta->began < started || !same_folder(meta->cwd, cwd)) continue;
        if (std::find(taken.begin(), taken.end(), meta->id) != taken.end()) continue;
        // A codex that started between this one and the rollout is the likelier author of it.
        if (std::any_of(later_starts.begin(), later_starts.end(),
                        [&](TimePoint t) { return t > started && t <= *meta->began; }))
            continue;
        if (!best || *meta->began > *best->meta.began) best = CodexRollout{std::move(file.path), std::move(*meta)};
    }
    return best;
}

std::optional<CodexRollout> resumed_rollout(const std::string& codex_home, const std::string& sessions,
                                            const std::string& cwd, const std::optional<CodexResume>& resume) {
    if (!resume) return std::nullopt;
    if (resume->id) {
        auto path = codex_transcript(codex_home, *resume->id);
        if (!path) return std::nullopt;
        auto meta = read_codex_meta(*path);
        if (!meta || meta->id != *resume->id) return std::nullopt;
        return CodexRollout{std::move(*path), std::move(*meta)};
    }
    // The resumed run appends to the rollout it continues, so that one is, or soon becomes, the
    // one written last.
    std::vector<Rollout> rollouts;
    uint64_t counter = 0;
    collect_rollouts(sessions, 0, std::nullopt, {0, 0, 0}, counter, rollouts);
    std::stable_sort(rollouts.begin(), rollouts.end(),
                     [](const Rollout& a, const Rollout& b) { return later(a.modified, b.modified); });
    for (Rollout& file : rollouts) {
        auto meta = read_codex_meta(file.path);
        if (meta && (resume->all_folders || same_folder(meta->cwd, cwd)))
            return CodexRollout{std::move(file.path), std::move(*meta)};
    }
    return std::nullopt;
}

}  // namespace transcript
