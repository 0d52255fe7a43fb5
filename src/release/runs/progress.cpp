/*
 * Turns a running release's reports into edits of its table entry, and reads step and failure
 * markers out of the command output. The update functions hand a small edit to `change`, which
 * applies it under the table lock and stamps the time; `flush_run_record` then locks again briefly
 * to take the copy it writes. The text helpers work on plain strings, so they can run inside an
 * edit without touching the lock. `record_release_commit` departs from this pattern: it answers
 * the write's error and undoes its edit.
 */
#include "release/runs/progress.h"

#include <sys/stat.h>

#include <array>
#include <utility>

#include "release/runs/staging.h"
#include "release/text.h"

namespace release {
namespace {

constexpr std::string_view kProgressMarker = "\u25B8";  // ▸
constexpr std::string_view kFailureMarker = "\u2717";   // ✗
constexpr size_t kFailureDetailLines = 12;

struct StepLabel {
    std::string_view label;
    std::string_view key;
};
// Tried in this order; the first label the marker's text begins with wins.
constexpr std::array<StepLabel, 10> kSteps{{
    {"Kontrola pracovního stromu", "worktree"},
    {"Kontrola verzí, changelogu a tagů", "versions"},
    {"Kontrola vybraných changesetů", "changesets"},
    {"Node závislosti release candidate", "deps"},
    {"Kontroly zdrojů", "checks"},
    {"Kompletní testovací build", "preview-build"},
    {"Příprava verze", "version-bump"},
    {"Kompletní build a kontrola bundlu", "bundle"},
    {"Explicitní release commit a tag", "commit-tag"},
    {"Bezpečná instalace ověřeného bundlu", "install"},
}};

// Applies `f` to the run's entry and stamps it; false when the run is not in the table or the
// table is unusable.
template <class F>
bool change(const RunRef& run, F&& f, std::optional<uint64_t> at = std::nullopt) {
    // Two failures fold into false here: a table marked unusable makes `done` an error, a missing
    // run makes it hold false.
    auto done = run.runs.locked([&](RunTable& table) {
        auto it = table.find(run.run_id);
        if (it == table.end()) return false;
        f(it->second);
        it->second.updated_at = at ? *at : now_millis();
        return true;
    });
    return done.ok() && *done;
}

// The flush has to come after `change` has returned: it takes the same non-recursive mutex, so
// calling it from within `f` would deadlock. With `Write::later` the edit stays in memory until a
// later flush.
template <class F>
void change_and_write(const RunRef& run, Write write, F&& f) {
    if (change(run, std::forward<F>(f)) && write == Write::now) flush_run_record(run);
}

std::optional<ReleaseRunStatus> entry_copy(const RunRef& run) {
    auto copy = run.runs.locked([&](RunTable& table) -> std::optional<ReleaseRunStatus> {
        auto it = table.find(run.run_id);
        if (it == table.end()) return std::nullopt;
        return it->second;
    });
    // The outer result is an error when the table is unusable; the inner optional is empty when
    // the run is not in it. Callers see none for both.
    if (!copy) return std::nullopt;
    return std::move(*copy);
}

std::string sentence(std::string_view text) { return std::string(first_chars(text, kPhaseChars)); }

}  // namespace

// The line joins the log before the marker is looked at, so the failure detail includes the
// failing line itself. A later failure line replaces an earlier one, and a marker with no text
// after it changes neither failure field.
void append_log_line(ReleaseRunStatus& r, std::string_view line) {
    if (!r.log.empty()) r.log += '\n';
    r.log += line;
    std::string_view trimmed = trim(line);
    // Sizes count bytes, and the marker takes three in UTF-8. A line "  ✗ build failed " is
    // trimmed, loses those three bytes and is trimmed again, leaving "build failed".
    if (trimmed.size() >= kFailureMarker.size() && starts_with(trimmed, kFailureMarker)) {
        std::string_view rest = trim(trimmed.substr(kFailureMarker.size()));
        if (!rest.empty()) {
            r.failure = std::string(first_chars(rest, kFailureChars));
            // Taken before the log is cut below, so the detail does not depend on where that cut
            // falls.
            std::string detail = last_log_lines(r.log, kFailureDetailLines);
            r.failure_detail = std::string(first_chars(detail, kFailureDetailChars));
        }
    }
    if (r.log.size() > kRunLogLimit) {
        // In place: a full log is cut at every line, so no new buffer each time.
        size_t keep = log_tail(r.log, kRunLogLimit).size();
        r.log.erase(0, r.log.size() - keep);
    }
}

// Matching is by prefix, so text after the label does no harm: "▸ Příprava verze 1.4.0" gives
// "version-bump". The answer views a string literal in `kSteps`, not `line`, and stays valid after
// the line is gone.
std::optional<std::string_view> step_key(std::string_view line) {
    std::string_view trimmed = trim(line);
    if (trimmed.size() < kProgressMarker.size() || !starts_with(trimmed, kProgressMarker))
        return std::nullopt;
    std::string_view rest = trim(trimmed.substr(kProgressMarker.size()));
    for (const auto& s : kSteps)
        if (starts_with(rest, s.label)) return s.key;
    return std::nullopt;
}

// For "a\n\nb\n" and a count of 2 the walk meets an empty piece, "b", another empty piece and "a";
// blank pieces do not use up the count, and the answer is "a\nb".
std::string last_log_lines(std::string_view log, size_t count) {
    // Walks back from the end, so a full log costs only the lines that are kept.
    std::vector<std::string_view> kept;
    size_t end = log.size();
    while (kept.size() < count) {
        // At `end` 0 the subtraction would wrap round and `rfind` would search the whole log
        // again. For "\nabc" that would find the line feed at 0 once more and keep "abc"
        // repeatedly until the count was reached.
        size_t nl = end == 0 ? std::string_view::npos : log.rfind('\n', end - 1);
        size_t start = nl == std::string_view::npos ? 0 : nl + 1;
        std::string_view line = trim_end(log.substr(start, end - start));
        if (!line.empty()) kept.push_back(line);
        if (nl == std::string_view::npos) break;
        end = nl;
    }
    std::string out;
    // The lines were gathered newest first, so they are joined in reverse to restore the log's
    // order.
    for (auto it = kept.rbegin(); it != kept.rend(); ++it) {
        if (!out.empty()) out += '\n';
        out += *it;
    }
    return out;
}

void flush_run_record(const RunRef& run) {
    if (auto copy = entry_copy(run)) (void)write_run_status(run.context, *copy);
}

void update_run_phase(const RunRef& run, std::string_view phase) {
    change_and_write(run, Write::now, [&](ReleaseRunStatus& r) { r.phase = sentence(phase); });
}

void update_run_stage(const RunRef& run, std::string_view stage, std::string_view phase) {
    change_and_write(run, Write::now, [&](ReleaseRunStatus& r) {
        r.stage = std::string(stage);
        r.phase = sentence(phase);
    });
}

void append_run_log(const RunRef& run, std::string_view line, Write write) {
    change_and_write(run, write, [&](ReleaseRunStatus& r) { append_log_line(r, line); });
}

void update_run_step_from_output(const RunRef& run, std::string_view line, Write write) {
    auto key = step_key(line);
    if (!key) return;
    change_and_write(run, write, [&](ReleaseRunStatus& r) { r.step = std::string(*key); });
}

// A failed run shows the same shortened sentence as phase and error; a successful one clears an
// error set earlier. The failure fields taken from the output are left as they are.
void finish_run(const RunRef& run, bool succeeded, std::string_view message) {
    change_and_write(run, Write::now, [&](ReleaseRunStatus& r) {
        r.status = succeeded ? "succeeded" : "failed";
        r.phase = sentence(message);
        if (succeeded)
            r.error.reset();
        else
            r.error = r.phase;
    });
}

// One edit sets every field, so a status query cannot see "shipped" without its commit and time.
// Passing `released_at` on makes the entry's `updated_at` equal to it.
void finish_shipped_run(const RunRef& run, const std::string& release_commit, uint64_t released_at) {
    bool changed = change(
        run,
        [&](ReleaseRunStatus& r) {
            r.status = "shipped";
            r.stage = "complete";
            r.phase = r.version + " shipped";
            r.error.reset();
            r.release_commit = release_commit;
            r.released_at = released_at;
        },
        released_at);
    if (changed) flush_run_record(run);
}

// An unusable table is answered as "missing-release-run" too, since `change` does not tell the two
// apart. The write is made from a copy, outside the lock.
base::Status record_release_commit(const RunRef& run, const std::string& release_commit) {
    if (!change(run, [&](ReleaseRunStatus& r) { r.release_commit = release_commit; }))
        return base::error("missing-release-run");
    auto copy = entry_copy(run);
    if (!copy) return base::error("missing-release-run");
    auto written = write_run_status(run.context, *copy);
    // What the table shows must be resumable from disk, so a commit that could not be written
    // is taken back.
    if (!written) change(run, [](ReleaseRunStatus& r) { r.release_commit.reset(); });
    return written;
}

// Any doubt answers false: a path that cannot be examined for a reason other than absence counts
// as still there, and so does a git listing that fails.
bool failed_run_can_retry(const GitContext& context, std::string_view run_id) {
    std::string worktree = staging_workspace(context.common_dir, run_id);
    struct stat st;
    // `lstat` does not follow links, so a dangling symbolic link at the path still counts as an
    // entry.
    if (::lstat(worktree.c_str(), &st) == 0 || errno != ENOENT) return false;
    // Git may go on listing a worktree whose folder was deleted until it is pruned, so the missing
    // folder alone is not enough.
    auto listed = git_checked(context.root, {"worktree", "list", "--porcelain"});
    if (!listed) return false;
    // The whole line is compared, so a worktree whose path merely begins with this one does not
    // match.
    const std::string wanted = "worktree " + lossy_utf8(worktree);
    for (std::string_view line : split_lines(*listed))
        if (line == wanted) return false;
    return true;
}

}  // namespace release
