// What a run's output does to its record: progress markers, failure markers, the bounded log,
// and the rule that lets a new run take over the id of a failed one.
#include <gtest/gtest.h>

#include "release/runs/progress.h"
#include "release/runs/staging.h"
#include "release/text.h"
#include "runs_project.h"

using namespace release;
using namespace release_test;

// A line gives a step key only when it has both the marker and a known label. Indentation, the
// space after the marker and a trailing counter do not matter, but the label's diacritics do.
TEST(ReleaseRunProgress, ProgressMarkers) {
    struct Case {
        std::string name, line;
        std::optional<std::string> key;
    };
    const std::vector<Case> cases{
        {"indented, with a counter", "  \u25B8 Kontroly zdroj\u016F (3/5)", "checks"},
        {"no space after the marker", "\u25B8Kontrola pracovn\u00EDho stromu", "worktree"},
        {"last label", "\u25B8 Bezpe\u010Dn\u00E1 instalace ov\u011B\u0159en\u00E9ho bundlu", "install"},
        {"unknown label", "\u25B8 Something else", std::nullopt},
        {"label without marker", "Kontroly zdroj\u016F", std::nullopt},
        {"marker alone", "\u25B8", std::nullopt},
        {"label without its diacritics", "\u25B8 Kontroly zdroju", std::nullopt},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        auto key = step_key(k.line);
        // The key is copied into a string so that a present and a missing key compare as the same
        // optional type.
        EXPECT_EQ(key ? std::optional<std::string>(std::string(*key)) : std::nullopt, k.key);
    }
}

TEST(ReleaseRunProgress, FailureMarkersAndTheirDetail) {
    ReleaseRunStatus r;
    for (int i = 1; i <= 14; ++i) append_log_line(r, "step " + std::to_string(i));
    append_log_line(r, "   ");
    append_log_line(r, "trailing space   \r");
    append_log_line(r, "\u2717 Build failed");
    EXPECT_EQ(r.failure, "Build failed");
    std::vector<std::string_view> lines = split_lines(r.failure_detail);
    // 16 lines with text went in: 14 steps, the trailing-space line and the marker line. The
    // detail keeps the last 12, so steps 1 to 4 drop out; the blank line takes no place.
    ASSERT_EQ(lines.size(), 12u);
    EXPECT_EQ(lines.front(), "step 5");
    EXPECT_EQ(lines[10], "trailing space");
    EXPECT_EQ(lines.back(), "\u2717 Build failed");
    EXPECT_NE(r.log.find("   \ntrailing space   \r\n"), std::string::npos);  // the log keeps lines as they came

    // A marker with nothing after it changes neither field; a long description is cut by characters.
    append_log_line(r, "  \u2717   ");
    EXPECT_EQ(r.failure, "Build failed");
    std::string wide;
    for (int i = 0; i < 250; ++i) wide += "\u017E";
    append_log_line(r, "\u2717 " + wide);
    // U+017E takes two bytes in UTF-8, so 200 characters are 400 bytes.
    EXPECT_EQ(r.failure.size(), 400u);
    EXPECT_EQ(r.failure, std::string(first_chars(wide, 200)));
}

TEST(ReleaseRunProgress, LogKeepsItsNewestPartOnACharacterBoundary) {
    ReleaseRunStatus r;
    // The comma operator runs the append before the log is read; an empty line leaves an empty log
    // empty.
    EXPECT_EQ((append_log_line(r, ""), r.log), "");
    std::string two_byte;
    for (int i = 0; i < 10000; ++i) two_byte += "\u00E9";
    for (int i = 0; i < 3; ++i) append_log_line(r, "x" + two_byte);  // odd lengths: cuts inside a character
    EXPECT_LE(r.log.size(), kRunLogLimit);
    // A cut inside a two-byte character drops its second byte too, so the log may end one byte
    // below the limit, but no lower.
    EXPECT_GE(r.log.size(), kRunLogLimit - 1);
    EXPECT_TRUE(base::valid_utf8(r.log));
    EXPECT_TRUE(r.log.ends_with("\u00E9\u00E9"));
}

TEST(ReleaseRunProgress, UpdatesGoToTheTableAndTheRecordFile) {
    RunsProject p;
    ReleaseRunRegistry runs(p.settings());
    GitContext context = *git_context(p.root);
    const std::string id = "check-0000000000000001";
    RunRef run{runs, context, id};

    // Not in the table: nothing happens, nothing is written.
    update_run_phase(run, "Checking the release");
    append_run_log(run, "line");
    EXPECT_FALSE(exists(p.record_file(id)));

    ReleaseRunStatus r;
    r.run_id = id;
    r.root = p.root;
    r.status = "checking";
    // An old error is set here so that its clearing by a successful finish can be seen.
    r.error = "old";
    ASSERT_TRUE(runs.locked([&](RunTable& t) { t.emplace(id, r); }));
    // Write::later changes only the record in the table, so the step read back below shows that
    // the flush wrote what the table held.
    append_run_log(run, "\u25B8 Kontroly zdroj\u016F", Write::later);
    update_run_step_from_output(run, "\u25B8 Kontroly zdroj\u016F", Write::later);
    EXPECT_FALSE(exists(p.record_file(id)));  // written by the next flush
    flush_run_record(run);
    EXPECT_EQ((*read_run_status(context, id))->step, "checks");

    finish_run(run, true, "Release check passed");
    auto done = *read_run_status(context, id);
    EXPECT_EQ(done->status, "succeeded");
    EXPECT_FALSE(done->error);
    // A failed finish sets the error even when its text is empty, which is not the same as having
    // no error.
    finish_run(run, false, "");
    EXPECT_EQ((*read_run_status(context, id))->error, "");

    finish_shipped_run(run, std::string(40, 'a'), 1234);
    auto shipped = *read_run_status(context, id);
    EXPECT_EQ(shipped->status, "shipped");
    EXPECT_EQ(shipped->stage, "complete");
    EXPECT_EQ(shipped->phase, " shipped");  // the version is empty in this record
    EXPECT_EQ(shipped->updated_at, 1234u);
    EXPECT_EQ(shipped->released_at, 1234u);
}

TEST(ReleaseRunProgress, AFailedRunsIdIsFreeOnlyWhenNothingIsLeft) {
    RunsProject p;
    GitContext context = *git_context(p.root);
    const std::string id = "check-0000000000000001";
    const std::string w = staging_workspace(context.common_dir, id);
    EXPECT_TRUE(failed_run_can_retry(context, id));

    std::filesystem::create_directories(p.runs_folder());
    ASSERT_EQ(::symlink("/nowhere", w.c_str()), 0);  // even a dangling link
    EXPECT_FALSE(failed_run_can_retry(context, id));
    std::filesystem::remove(w);

    p.git({"worktree", "add", "-q", "--detach", w, "HEAD"});
    EXPECT_FALSE(failed_run_can_retry(context, id));
    std::filesystem::remove_all(w);  // gone from disk, but git still lists it
    // git keeps its own entry for a worktree and refuses a plain worktree add at a path it still
    // lists, so a missing folder alone does not free the id.
    EXPECT_FALSE(failed_run_can_retry(context, id));
    // prune drops entries whose folder is gone, and with that the id is free again.
    p.git({"worktree", "prune"});
    EXPECT_TRUE(failed_run_can_retry(context, id));
}
