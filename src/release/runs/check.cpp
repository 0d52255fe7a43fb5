#include "release/runs/check.h"

#include "release/runs/process_runner.h"
#include "release/runs/staging.h"
#include "release/runs/tools.h"

namespace release {

void execute_release_check(const RunRef& run, const PreparedReleaseCheck& p, const RunSettings& settings) {
    const std::string& root = p.context.root;
    auto tool = resolve_release_executable(p.command.program, settings.tools);
    if (!tool) {
        append_run_log(run, tool.error());
        return finish_run(run, false, "Kivo could not find the tools this release uses.");
    }
    // A failed check keeps nothing: its output is in the log, and a worktree left behind would
    // only make the next check of the same plan take another id.
    auto fail = [&](std::string_view message) {
        discard_staging_workspace(p.context, run.run_id, p.staging_links);
        finish_run(run, false, message);
    };
    auto worktree = prepare_staging_workspace(p, run);
    if (!worktree) {
        append_run_log(run, worktree.error());
        // A worktree already there is not this run's to take away.
        if (worktree.error() == "release-preview-needs-recovery")
            return finish_run(run, false, "The release preview needs attention.");
        return fail("The release preview needs attention.");
    }
    const std::string& w = *worktree;
    auto folder = folder_in_worktree(p.command.cwd, root, w);
    if (!folder) return fail("The release preview could not use its declared folder.");
    auto approved = git_checked(w, {"rev-parse", "HEAD"});
    update_run_phase(run, "Checking the release");
    ProcessResult result = run_release_process(
        run, {*tool, p.command.args, *folder,
              {{"KIVO_RELEASE_MODE", "staging-check"},
               {"KIVO_RELEASE_APPROVED_HEAD", approved ? *approved : std::string()}}});
    if (result == ProcessResult::not_started) return fail("The release check could not start.");
    if (result == ProcessResult::failed) return fail("The release check stopped before making a release.");
    // git keeps a worktree that holds untracked files; the check has passed all the same.
    remove_staging_worktree(root, w, p.staging_links);
    finish_run(run, true, "Release check passed");
}

}  // namespace release
