/*
 * Starts checks and ships, and resumes ships that failed after their release commit was recorded.
 * A start prepares the request, answers a matching run if there is one, picks a run id, records
 * the run and hands the work to its own thread, returning the record without waiting for the
 * outcome. A resume instead proves that the worktree and the project still stand at the recorded
 * commit and reopens the same record. Both hold the start guard until the run is on disk and in
 * the shared table, where later starts find it.
 */
#include "release/runs/start.h"

#include <sys/stat.h>

#include <functional>

#include "release/runs/check.h"
#include "release/runs/prepare.h"
#include "release/runs/progress.h"
#include "release/runs/queries.h"
#include "release/runs/ship.h"
#include "release/runs/staging.h"

namespace release {
namespace {

// `prepared` is only a reference, so its object must outlive start_run; the callers hold it in a
// shared pointer that the body captures too.
struct StartRequest {
    std::string kind;  // "check" or "ship"
    const PreparedReleaseCheck& prepared;
    std::function<void(const RunRef&, const RunSettings&)> body;
};

// Every kind other than "check" is handled as a ship.
bool is_check(const StartRequest& r) { return r.kind == "check"; }

ReleaseRunStatus first_record(const StartRequest& r, const std::string& id) {
    const PreparedReleaseCheck& p = r.prepared;
    ReleaseRunStatus s;
    s.run_id = id;
    s.root = p.root;
    s.snapshot = p.snapshot;
    s.version = p.version;
    s.status = is_check(r) ? "checking" : "shipping";
    s.phase = is_check(r) ? "Preparing a safe preview" : "Preparing the release";
    s.updated_at = now_millis();
    s.kind = r.kind;
    s.stage = is_check(r) ? "checking" : "preparing";
    if (!is_check(r)) s.notes = p.notes;
    return s;
}

// Replaces an entry with the same id, so a retried or resumed run takes the place of its earlier
// record.
base::Status insert(const ReleaseRunRegistry& runs, const ReleaseRunStatus& record) {
    return runs.locked([&](RunTable& table) { table.insert_or_assign(record.run_id, record); });
}

// Runs the body on its own thread. Should the thread fail to start, or the body end by an
// exception, the run is closed as failed rather than left looking alive.
bool launch(const ReleaseRunRegistry& runs, const RunRef& run, std::function<void()> body,
            std::string_view failure) {
    // Copied because the thread may still need the text after the caller's view is gone.
    std::string message(failure);
    auto started = runs.spawn([run, body = std::move(body), message] {
        try {
            body();
        } catch (const std::exception& e) {
            append_run_log(run, std::string("release-run-crashed: ") + e.what());
            finish_run(run, false, message);
        }
    });
    if (started) return true;
    append_run_log(run, "release-thread-start-failed: " + started.error());
    finish_run(run, false, message);
    return false;
}

// The candidate ids of a request: the plain id, then with the retry numbers 02 to 99.
std::vector<std::string> candidate_ids(const StartRequest& r) {
    // The fingerprint depends only on root, snapshot and version, so repeating a request walks the
    // same 99 ids in the same order and meets its earlier records.
    const PreparedReleaseCheck& p = r.prepared;
    uint64_t fingerprint = run_fingerprint(p.root, p.snapshot, p.version);
    std::vector<std::string> ids{run_id(r.kind, fingerprint)};
    for (int retry = 2; retry <= 99; ++retry) ids.push_back(run_id(r.kind, fingerprint, retry));
    return ids;
}

// Looks first at the table, then at the records on disk, and only then creates a run. The request
// may thus be answered with an existing run whose body is not started again.
base::Result<ReleaseRunStatus> start_run(const ReleaseRunRegistry& runs, const StartRequest& r) {
    const PreparedReleaseCheck& p = r.prepared;
    // Held from the scan until the new record is in the table; otherwise two starts could both
    // find nothing and choose the same id.
    auto guard = runs.start_guard();
    // A matching run of the same request is answered; another live run of the project blocks.
    using Found = std::optional<ReleaseRunStatus>;
    // Both loops run under one lock and in this order, so a matching run is answered even when
    // another run would block.
    auto scanned = runs.locked([&](RunTable& table) -> base::Result<Found> {
        // A check is satisfied by a check or a ship of the same request, a ship only by a ship.
        // Failed entries are passed over, which leaves room for a retry.
        for (const auto& [id, e] : table)
            if (e.root == p.root && e.snapshot == p.snapshot && e.version == p.version && e.status != "failed" &&
                (is_check(r) || e.kind == "ship"))
                return Found(e);
        // A check is blocked only by another check of the project, a ship by either kind. While
        // version A ships, a check of version B may start, but a ship of B gets
        // "release-already-running".
        for (const auto& [id, e] : table)
            if (e.root == p.root && (e.status == "checking" || (!is_check(r) && e.status == "shipping")))
                return base::error("release-already-running");
        return Found();
    });
    // Two layers of result: this one is the failure of the table access, the next line unpacks the
    // scan's own error.
    if (!scanned) return std::move(scanned).take_error();
    TRY(Found matching, std::move(*scanned));
    if (matching) return std::move(*matching);

    std::optional<std::string> chosen;
    // The first id with no record, or with a failed record that may be retried, is taken. If the
    // plain id failed for good and 02 has no record, the run becomes 02.
    for (const auto& id : candidate_ids(r)) {
        TRY(std::optional<ReleaseRunStatus> record, read_run_status(p.context, id));
        if (!record) {
            chosen = id;
            break;
        }
        // Not in the table, so no run of this process owns it: a record still "checking" or
        // "shipping" was interrupted, and is closed before the id rules look at it.
        if (live_status(record->status)) TRY_VOID(repair_interrupted(p.context, *record));
        bool finished_ok = record->status == (is_check(r) ? "succeeded" : "shipped");
        // A finished record is put back into the table, so the next identical request is answered
        // by the scan above without reading the disk. A ship counts as finished only when
        // "shipped".
        if (finished_ok || (is_check(r) && record->status != "failed")) {
            TRY_VOID(insert(runs, *record));
            return std::move(*record);
        }
        if (failed_run_can_retry(p.context, id)) {
            chosen = id;
            break;
        }
    }
    // All 99 ids are used up by failed or unfinished records that may not be retried.
    if (!chosen) return base::error(is_check(r) ? "release-preview-needs-recovery" : "release-needs-recovery");

    ReleaseRunStatus record = bounded_for_disk(first_record(r, *chosen));
    // Disk before table: if the write fails, no entry is left that would block later starts for a
    // run that never began.
    TRY_VOID(write_run_status(p.context, record));
    TRY_VOID(insert(runs, record));
    // From here on the table entry itself holds off competing starts, so the guard need not cover
    // the thread's launch.
    guard.unlock();

    RunRef run{runs, p.context, *chosen};
    RunSettings settings = runs.settings();
    // On a failed launch the run has already been closed, so the table is asked for its present
    // state; the starting record is only the fallback.
    if (!launch(runs, run, [run, body = r.body, settings] { body(run, settings); },
                is_check(r) ? "The release check could not start." : "The release stopped safely before it went out."))
        return table_entry(runs, run.run_id).value_or(record);
    return record;
}

bool real_directory(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The answer of a git inspection must be exactly `expected`; anything else needs recovery.
base::Status git_says(const std::string& repo, const std::vector<std::string>& args, const std::string& expected) {
    // The comparison is exact; an empty `expected` therefore demands that git prints nothing, as
    // for a clean status.
    TRY(std::string out, git_checked(repo, args));
    if (out != expected) return base::error("release-needs-recovery");
    return {};
}

}  // namespace

base::Result<ReleaseRunStatus> release_start_check(const ReleaseRunRegistry& runs, const std::string& root,
                                                   const std::string& snapshot, const std::string& version) {
    TRY(PreparedReleaseCheck prepared, prepare_release_command(root, snapshot, version, "verify"));
    // The thread goes on after this function returns, and the captured pointer keeps the prepared
    // data alive until the body is released.
    auto shared = std::make_shared<PreparedReleaseCheck>(std::move(prepared));
    return start_run(runs, {"check", *shared, [shared](const RunRef& run, const RunSettings& settings) {
                                execute_release_check(run, *shared, settings);
                            }});
}

base::Result<ReleaseRunStatus> release_start_ship(const ReleaseRunRegistry& runs, const std::string& root,
                                                  const std::string& snapshot, const std::string& version) {
    TRY(PreparedReleaseExecution prepared, prepare_release_execution(root, snapshot, version));
    auto shared = std::make_shared<PreparedReleaseExecution>(std::move(prepared));
    // `shared->check` lies inside the shared object, so the reference in the request stays valid
    // as long as that does.
    return start_run(runs, {"ship", shared->check, [shared](const RunRef& run, const RunSettings& settings) {
                                execute_release(run, *shared, settings);
                            }});
}

// Continues an existing run under its own id. Everything is verified before the record is touched,
// so a refused resume leaves it as it was, apart from the closing of an interrupted one.
base::Result<ReleaseRunStatus> release_resume_ship(const ReleaseRunRegistry& runs, const std::string& root,
                                                   const std::string& run_id) {
    // Checked before anything else because the id becomes part of file paths, and
    // staging_workspace takes it as it comes.
    if (run_id.size() < 5 || run_id.rfind("ship-", 0) != 0 || !valid_run_id(run_id))
        return base::error("invalid-release-run");
    auto guard = runs.start_guard();
    // A ship this process is still running is not resumed a second time beside itself.
    TRY(bool live, runs.locked([&](RunTable& table) {
        // A failed ship may still be in the table; only a live status blocks.
        auto it = table.find(run_id);
        return it != table.end() && live_status(it->second.status);
    }));
    if (live) return base::error("release-already-running");
    TRY(GitContext context, git_context(root));
    TRY(std::optional<ReleaseRunStatus> found, read_run_status(context, run_id));
    if (!found) return base::error("missing-release-run");
    ReleaseRunStatus record = std::move(*found);
    // Still "shipping" on disk but not run by this process: the app that ran it is gone.
    if (live_status(record.status)) TRY_VOID(repair_interrupted(context, record));
    // Without a recorded commit there is nothing to compare the worktree and the project with, so
    // this is asked even before kind and status.
    if (!record.release_commit || !valid_commit(*record.release_commit)) return base::error("release-needs-recovery");
    if (record.kind != "ship" || record.status != "failed") return base::error("release-not-resumable");
    const std::string commit = *record.release_commit;
    const std::string w = staging_workspace(context.common_dir, run_id);
    if (!real_directory(w)) return base::error("release-needs-recovery");
    // The worktree must sit exactly on the release commit with no change beyond its staging links,
    // since the install command is to run there.
    TRY_VOID(git_says(w, {"rev-parse", "HEAD"}, commit));
    TRY(std::string staged, staging_status(w, context.root));
    if (!staged.empty()) return base::error("release-needs-recovery");
    TRY(Json contract, read_contract_json(context.root));
    TRY(ShipNames names, ship_names(contract));
    // The project must be on the required branch, at the release commit and clean. A ship that
    // stopped before the project was fast-forwarded fails the second test and cannot be resumed
    // here.
    TRY_VOID(git_says(context.root, {"rev-parse", "--abbrev-ref", "HEAD"}, names.required_branch));
    TRY_VOID(git_says(context.root, {"rev-parse", "HEAD"}, commit));
    TRY_VOID(git_says(context.root, {"status", "--porcelain=v1", "--untracked-files=normal"}, ""));
    TRY(ExecutableCommand install, install_command_from_contract(context.root, record.version));
    // An error here does not stop the resume; it goes on with an empty list of links.
    auto links = parse_staging_links(context.root, contract);

    // Only the progress fields are reset; version, notes and release commit stay as recorded.
    record.status = "shipping";
    record.stage = "tagging";
    record.phase = "Finishing the verified release";
    record.error.reset();
    record.updated_at = now_millis();
    TRY_VOID(write_run_status(context, record));
    TRY_VOID(insert(runs, record));
    guard.unlock();

    RunRef run{runs, context, run_id};
    ResumeInputs inputs{w, record.version, commit, std::move(install), names.tag_prefix,
                        links ? std::move(*links) : std::vector<std::string>{}};
    RunSettings settings = runs.settings();
    // Everything is captured by value, as the locals are gone while the thread still runs.
    if (!launch(runs, run, [run, inputs, settings] { resume_release_finalization(run, inputs, settings); },
                "The release is ready, but the update still needs to be installed."))
        return table_entry(runs, run_id).value_or(record);
    return record;
}

}  // namespace release
