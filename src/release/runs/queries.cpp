#include "release/runs/queries.h"

#include <dirent.h>

#include <cerrno>

#include <algorithm>

#include "base/os_error.h"
#include "release/runs/staging.h"
#include "release/text.h"

namespace release {
namespace {

constexpr size_t kRunEntriesRead = 10000;

// The run ids among the folder's first 10,000 entries; none when there is no folder.
base::Result<std::vector<std::string>> listed_run_ids(const std::string& folder) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) {
        if (errno == ENOENT) return std::vector<std::string>{};
        return base::os_error();
    }
    std::vector<std::string> ids;
    int failed = 0;
    for (size_t seen = 0; seen < kRunEntriesRead;) {
        errno = 0;
        dirent* entry = ::readdir(dir);
        if (!entry) failed = errno;
        if (!entry) break;
        std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        ++seen;
        if (!base::valid_utf8(name) || name.size() < 5 || !name.ends_with(".json")) continue;
        std::string_view id = name.substr(0, name.size() - 5);
        if (valid_run_id(id)) ids.emplace_back(id);
    }
    ::closedir(dir);
    if (failed) return base::os_error(failed);
    return ids;
}

}  // namespace

bool live_status(const std::string& status) { return status == "checking" || status == "shipping"; }

void close_interrupted(ReleaseRunStatus& r) {
    r.status = "failed";
    r.phase = r.kind == "ship" ? "The previous release needs attention." : "The previous release check needs attention.";
    r.error = r.phase;
    r.updated_at = now_millis();
}

base::Status repair_interrupted(const GitContext& context, ReleaseRunStatus& record) {
    close_interrupted(record);
    TRY_VOID(write_run_status(context, record));
    // What an interrupted run's command left in its worktree is of no use: only a ship that
    // got the project to its release commit is finished from there.
    auto head = git_run(context.root, {"rev-parse", "--verify", "--quiet", "HEAD"});
    bool resumable = record.kind == "ship" && record.release_commit && head == *record.release_commit;
    if (!resumable) discard_staging_workspace(context, record.run_id, {});
    return {};
}

std::optional<ReleaseRunStatus> table_entry(const ReleaseRunRegistry& runs, const std::string& run_id) {
    auto found = runs.locked([&](RunTable& table) -> std::optional<ReleaseRunStatus> {
        auto it = table.find(run_id);
        if (it == table.end()) return std::nullopt;
        return it->second;
    });
    if (!found) return std::nullopt;
    return std::move(*found);
}

base::Result<ReleaseRunStatus> release_run_status(const ReleaseRunRegistry& runs, const std::string& root,
                                                  const std::string& run_id) {
    // Only the look-up and the copy hold the lock; runs never write their files under it.
    auto found = runs.locked([&](RunTable& table) -> std::optional<ReleaseRunStatus> {
        auto it = table.find(run_id);
        if (it == table.end()) return std::nullopt;
        return it->second;
    });
    if (!found) return std::move(found).take_error();
    if (*found) return std::move(**found);
    if (!valid_run_id(run_id)) return base::error("invalid-release-run");
    TRY(GitContext context, git_context(root));
    TRY(std::optional<ReleaseRunStatus> record, read_run_status(context, run_id));
    if (!record) return base::error("missing-release-run");
    return std::move(*record);
}

base::Result<std::optional<ReleaseRunStatus>> release_latest_run(const ReleaseRunRegistry& runs,
                                                                 const std::string& root,
                                                                 const std::string& snapshot) {
    TRY(GitContext context, git_context(root));
    const std::string folder = context.common_dir + "/" + std::string(kRunsRelative);
    TRY(std::vector<std::string> ids, listed_run_ids(folder));
    std::optional<ReleaseRunStatus> newest;
    // Stopped ships of other snapshots that hold a release commit, and the time of the latest
    // ship that went all the way.
    std::vector<ReleaseRunStatus> stopped;
    uint64_t last_shipped = 0;
    size_t unreadable = 0, other_root = 0;
    for (const auto& id : ids) {
        std::optional<ReleaseRunStatus> record = table_entry(runs, id);
        const bool known = record.has_value();
        if (!known) {
            // One record that cannot be read, or one left from before the folder was moved,
            // says nothing about this project's runs: it is passed over, not the whole answer.
            auto read = read_run_status_any_root(context, id);
            if (!read) {
                ++unreadable;
                continue;
            }
            record = std::move(*read);
            if (!record) continue;
            if (!of_context_root(context, *record)) {
                ++other_root;
                continue;
            }
        }
        const bool same = record->snapshot == snapshot;
        const bool ship = record->kind == "ship";
        // A ship of an app that is gone is repaired whatever its snapshot: its promotion may
        // have moved the project's snapshot on before the app ended.
        if (!known && live_status(record->status) && (same || ship)) {
            // Decided under the start guard: a run being registered right now has written its
            // first record but may not be in the table yet, and must not be closed.
            auto guard = runs.start_guard();
            if (auto live = table_entry(runs, id))
                record = std::move(live);
            else
                TRY_VOID(repair_interrupted(context, *record));
        }
        if (ship && record->status == "shipped") last_shipped = std::max(last_shipped, record->updated_at);
        if (same) {
            if (!newest || record->updated_at > newest->updated_at) newest = std::move(record);
        } else if (ship && (record->status == "failed" || live_status(record->status)) && record->release_commit &&
                   valid_commit(*record->release_commit)) {
            stopped.push_back(std::move(*record));
        }
    }
    report_skipped_runs("release_latest_run", folder, unreadable, other_root);
    std::stable_sort(stopped.begin(), stopped.end(),
                     [](const ReleaseRunStatus& a, const ReleaseRunStatus& b) { return a.updated_at > b.updated_at; });
    for (auto& s : stopped) {
        if (s.updated_at < last_shipped || (newest && s.updated_at <= newest->updated_at)) break;
        if (git_is_ancestor(context.root, *s.release_commit, "HEAD")) return std::optional(std::move(s));
    }
    return newest;
}

}  // namespace release
