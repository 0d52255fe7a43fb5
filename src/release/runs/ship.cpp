/*
 * Carries a prepared release from a staging worktree to the installed application.
 * `execute_release` runs the release command in the worktree, verifies and records the commit it
 * made, fast-forwards the project to it, tags it and installs from the same worktree.
 * `resume_release_finalization` enters at the tagging step with a commit already known. The order
 * decides what a failure leaves behind: until the project stands at the release commit the run's
 * own worktree is discarded, and from then on it is kept so that the run can be finished.
 */
#include "release/runs/ship.h"

#include <map>

#include "release/read_leaf.h"
#include "release/runs/process_runner.h"
#include "release/runs/staging.h"
#include "release/runs/tools.h"
#include "release/text.h"

namespace release {
namespace {

// 1 MiB; the error text in `read_installed_version` names this size as well, so the two must
// change together.
constexpr uint64_t kVersionFileLimit = 1048576;

// Everything that may go wrong between the release command and the tag is logged with one of
// these texts (or git's own) before the run fails.
base::Result<std::string> verify_candidate(const PreparedReleaseCheck& c, const std::string& w,
                                           const std::string& approved) {
    // `approved` is the worktree's HEAD from before the release command ran. The command must have
    // added at least one commit on top of it: an unchanged HEAD is refused, and so is one whose
    // history no longer contains `approved`.
    TRY(std::string commit, git_checked(w, {"rev-parse", "HEAD"}));
    if (commit == approved || !git_is_ancestor(w, approved, commit))
        return base::error("invalid-release-candidate");
    TRY(std::string status, staging_status(w, c.context.root));
    if (!status.empty()) return base::error("invalid-release-candidate");
    // Looks for each selected commit by its own id, so a command that rewrote or dropped one of
    // them cannot pass.
    for (const auto& item : c.items)
        if (!git_is_ancestor(w, item.commit, commit)) return base::error("invalid-release-candidate");
    const std::string tag = c.tag_prefix + c.version;
    // With prefix "v" and version "1.4.0" this looks up "v1.4.0". Worktrees share their tags with
    // the project, so a tag the release command made itself fails the run too.
    if (git_run(c.context.root, {"rev-parse", "--verify", "--quiet", "--end-of-options", tag}))
        return base::error("release-tag-already-exists");
    return commit;
}

// The build may have taken long, so the project is compared again with what the check saw: same
// branch, same HEAD, nothing uncommitted or untracked. Up to the merge a failure leaves the
// project as it was found.
base::Status promote(const PreparedReleaseCheck& c, const std::string& commit) {
    const std::string& root = c.context.root;
    const std::vector<std::string> status_args{"status", "--porcelain=v1", "--untracked-files=normal"};
    TRY(std::string branch, git_checked(root, {"rev-parse", "--abbrev-ref", "HEAD"}));
    // A detached HEAD is reported by git as "HEAD", which differs from the branch name and is
    // refused here.
    if (branch != c.required_branch) return base::error("release-project-changed");
    TRY(std::string head, git_checked(root, {"rev-parse", "HEAD"}));
    if (head != c.head) return base::error("release-project-changed");
    TRY(std::string status, git_checked(root, status_args));
    if (!status.empty()) return base::error("release-project-changed");
    if (!git_is_ancestor(root, c.head, commit)) return base::error("release-project-changed");
    // `--ff-only` makes git refuse rather than create a merge commit, so the project ends at the
    // very commit that was verified.
    TRY(std::string merged, git_checked(root, {"merge", "--ff-only", "--end-of-options", commit}));
    TRY(head, git_checked(root, {"rev-parse", "HEAD"}));
    TRY(status, git_checked(root, status_args));
    // This error comes after the project may have moved, unlike the ones above. The caller does
    // not rely on the text and reads HEAD itself to decide what happens to the worktree.
    if (head != commit || !status.empty()) return base::error("release-promotion-incomplete");
    return {};
}

// A successful exit of the install command is not enough: the version file must afterwards hold
// exactly `version`, apart from surrounding white space.
bool installed(const RunRef& run, const ExecutableCommand& install, const std::string& w,
               const std::string& version, const RunSettings& settings) {
    if (!run_install_command(run, install, w, settings)) return false;
    auto found = read_installed_version(settings.version_file);
    if (found && *found == version) return true;
    // The install command said it succeeded; the log says what the confirmation saw instead.
    append_run_log(run, "release-install-unconfirmed: " + settings.version_file +
                            (found ? " holds \"" + *found + "\", not " + version : " " + found.error()));
    return false;
}

}  // namespace

// Known error codes map to a sentence for the user. Any other text is shown in brackets, so an
// error "xyz" gives "... while preparing the candidate (xyz). See the run log for detail."
std::string staging_failure_message(const std::string& error) {
    static const std::map<std::string, std::string, std::less<>> kMessages{
        {"release-preview-needs-recovery",
         "A previous release preview worktree is still present. Remove or recover it, then try again."},
        {"dirty-release-preview",
         "The release preview worktree was dirty after stacking changes. That should not happen \u2014 inspect the run log."},
        {"empty-release-candidate", "A selected change has an empty commit range from its base."},
        {"release-candidate-not-integrated",
         "Kivo could not place a selected commit onto the release preview with a clean first-parent chain."},
        {"merge-release-candidate",
         "A selected change still contains an unintegrated merge commit. Linearize or re-land it from main."},
        {"release-dependency-not-ancestor",
         "A declared dependency is not in the tip commit\u2019s history. Fix dependencies or re-register the tip."},
        {"release-dependencies-diverge",
         "A release dependency sits on a different git history than the current version tag. Rebuild the tip from main so every dependency is on one line."},
        {"release-candidate-outside-current-line",
         "A finished change is not on the current release line (not a descendant of the last version tag). Re-do that ticket from current main/tag, register the new commit, and exclude the old inbox identity. SHIP will not merge side forks."},
    };
    auto it = kMessages.find(error);
    if (it != kMessages.end()) return it->second;
    return "The release stopped safely while preparing the candidate (" + error + "). See the run log for detail.";
}

// The errors are worded to follow the file's path in a log line, as in "<path> does not exist";
// `installed` joins them that way, so a new one must read as the rest of that sentence. A file
// holding "1.4.0\n" answers "1.4.0".
base::Result<std::string> read_installed_version(const std::string& version_file) {
    auto leaf = read_leaf_no_follow(version_file, kVersionFileLimit);
    if (!leaf) return base::error("could not be read (" + leaf.error() + ")");
    if (leaf->state == LeafState::absent) return base::error("does not exist");
    if (leaf->state == LeafState::not_safe) return base::error("is not a regular file of at most 1 MiB");
    if (!base::valid_utf8(leaf->bytes)) return base::error("is not UTF-8 text");
    return std::string(trim(leaf->bytes));
}

// Folds every reason the version could not be read into none, for callers that need no
// explanation.
std::optional<std::string> installed_app_version(const std::string& version_file) {
    auto found = read_installed_version(version_file);
    if (!found) return std::nullopt;
    return std::move(*found);
}

// Can be repeated: a tag already at `commit` is success, which lets a resumed run pass this step
// again. A tag at another commit is an error and is not moved.
base::Status ensure_tag(const std::string& root, const std::string& tag, const std::string& commit) {
    // `^{commit}` follows an annotated tag to its commit, so the comparison holds for both kinds
    // of tag. The full "refs/tags/" path keeps a branch of the same name from answering.
    const std::string peeled = "refs/tags/" + tag + "^{commit}";
    if (auto existing = git_run(root, {"rev-parse", "--verify", "--quiet", "--end-of-options", peeled})) {
        if (*existing == commit) return {};
        return base::error("release-tag-collision");
    }
    TRY(std::string created, git_checked(root, {"tag", "--end-of-options", tag, commit}));
    // Read back rather than taken from the exit status, so the caller goes on to install only when
    // the tag resolves to the release commit.
    TRY(std::string tagged, git_checked(root, {"rev-parse", "--verify", "--end-of-options", peeled}));
    if (tagged != commit) return base::error("release-tag-incomplete");
    return {};
}

// Answers whether the command ran and succeeded; whether the new version is in place is for
// `installed` to confirm. A tool that cannot be found is logged, while an unusable folder gives a
// plain false.
bool run_install_command(const RunRef& run, const ExecutableCommand& install, const std::string& worktree,
                         const RunSettings& settings) {
    auto tool = resolve_release_executable(install.program, settings.tools);
    if (!tool) {
        append_run_log(run, tool.error());
        return false;
    }
    auto folder = folder_in_worktree(install.cwd, run.context.root, worktree);
    if (!folder) return false;
    return run_release_process(run, {*tool, install.args, *folder, {{"KIVO_INSTALL_PREFIX", settings.install_prefix}}}) ==
           ProcessResult::succeeded;
}

void execute_release(const RunRef& run, const PreparedReleaseExecution& p, const RunSettings& settings) {
    const PreparedReleaseCheck& c = p.check;
    auto fail = [&](std::string_view message) { finish_run(run, false, message); };
    // Before the project holds the release commit nothing can be resumed: the failed run's
    // worktree goes, changed or not, so that retries do not pile up worktrees.
    auto discard_and_fail = [&](std::string_view message) {
        // Discarding comes before the run is marked failed, so whoever sees "failed" and asks for
        // a retry does not meet a worktree still being taken away; `failed_run_can_retry` refuses
        // while one is there.
        discard_staging_workspace(c.context, run.run_id, c.staging_links);
        fail(message);
    };
    // Looked up before the worktree is made, so a missing tool leaves nothing to clean up and
    // plain `fail` is enough.
    auto tool = resolve_release_executable(c.command.program, settings.tools);
    if (!tool) {
        append_run_log(run, tool.error());
        return fail("Kivo could not find the tools this release uses.");
    }
    auto worktree = prepare_staging_workspace(c, run);
    if (!worktree) {
        append_run_log(run, worktree.error());
        // A worktree already there is not this run's to take away.
        if (worktree.error() == "release-preview-needs-recovery") return fail(staging_failure_message(worktree.error()));
        return discard_and_fail(staging_failure_message(worktree.error()));
    }
    const std::string& w = *worktree;
    auto folder = folder_in_worktree(c.command.cwd, c.context.root, w);
    if (!folder) return discard_and_fail("The release could not use its declared folder.");
    // The candidate as staged, before the release command adds its own commits. The same value
    // goes to the command and to `verify_candidate`, so both work from one starting point.
    auto approved = git_checked(w, {"rev-parse", "HEAD"});
    if (!approved) {
        append_run_log(run, approved.error());
        return discard_and_fail("The release candidate could not be verified.");
    }
    update_run_stage(run, "validating", "Checking and building the release");
    ProcessResult result = run_release_process(
        run, {*tool, c.command.args, *folder,
              {{"KIVO_RELEASE_MODE", "staging-release"}, {"KIVO_RELEASE_APPROVED_HEAD", *approved}}});
    if (result != ProcessResult::succeeded) return discard_and_fail("The release stopped safely before it went out.");
    auto commit = verify_candidate(c, w, *approved);
    if (!commit) {
        append_run_log(run, commit.error());
        return discard_and_fail("The prepared release could not be verified.");
    }
    // Only a recorded commit can be resumed: a ship that cannot record it goes no further.
    if (auto recorded = record_release_commit(run, *commit); !recorded) {
        append_run_log(run, "release-commit-not-recorded: " + recorded.error());
        return discard_and_fail("The release stopped safely before it went out.");
    }
    // The record on disk already names the commit by now. If the application ends during the
    // merge, `repair_interrupted` can compare that commit with the project's HEAD and keep the
    // worktree when they match.
    update_run_stage(run, "promoting", "Updating the project");
    if (auto promoted = promote(c, *commit); !promoted) {
        append_run_log(run, promoted.error());
        // A fast-forward that went through leaves the project at the release commit: once the
        // project is clean again the run is finished from there, with this worktree.
        auto head = git_run(c.context.root, {"rev-parse", "HEAD"});
        // `promote` can fail on either side of the merge. If the merge went through but the status
        // was not empty afterwards, HEAD equals the commit and the worktree stays; if the branch
        // had changed beforehand, HEAD normally differs and the worktree goes.
        if (head == *commit) return fail("The project changed before the release could finish.");
        return discard_and_fail("The project changed before the release could finish.");
    }
    // From here on the worktree holds the release the project now stands at, and stays after
    // a failure until the run is finished.
    update_run_stage(run, "tagging", "Marking the released version");
    // Tagging follows promotion, so a run stopped by a changed project leaves no tag for a version
    // the project does not hold.
    if (auto tagged = ensure_tag(c.context.root, c.tag_prefix + c.version, *commit); !tagged) {
        append_run_log(run, tagged.error());
        return fail("The released version needs attention before installation.");
    }
    update_run_stage(run, "installing", "Installing the verified update");
    if (!installed(run, p.install, w, c.version, settings))
        return fail("The release is ready, but the update still needs to be installed.");
    // The run is marked shipped before the clean-up, so an end of the application during the
    // removal finds a finished run and not one to repair.
    finish_shipped_run(run, *commit, now_millis());
    remove_pristine_staging_workspace(c.context, run.run_id, w, c.staging_links);
}

// Nothing is built or verified again: the given commit is tagged if it is not yet, and the install
// runs from the kept worktree. A failure leaves that worktree in place, so the run can be resumed
// once more.
void resume_release_finalization(const RunRef& run, const ResumeInputs& in, const RunSettings& settings) {
    const std::string& root = run.context.root;
    update_run_stage(run, "tagging", "Marking the released version");
    if (auto tagged = ensure_tag(root, in.tag_prefix + in.version, in.release_commit); !tagged) {
        append_run_log(run, tagged.error());
        return finish_run(run, false, "The released version still needs attention.");
    }
    update_run_stage(run, "installing", "Installing the verified update");
    if (!installed(run, in.install, in.worktree, in.version, settings))
        return finish_run(run, false, "The release is ready, but the update still needs to be installed.");
    finish_shipped_run(run, in.release_commit, now_millis());
    // Reached after the version was confirmed and the run marked shipped, when a resume no longer
    // needs the worktree.
    remove_staging_worktree(root, in.worktree, in.staging_links);
}

}  // namespace release
