// The session store on real files: saving with the last-good rotation, loading with its
// fallbacks, moving an unreadable file aside, and checkpoint verification.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>

#include "store_helpers.h"

namespace state_test {
namespace {

// Runs saves, loads and checkpoint checks against real files and compares the bytes, modes and
// error texts that result. Most tests plant files in a fresh StateDir, call the store once or
// more, then read the folder back, so no state passes from one test or table row to the next.
// Stored says what a file holds before the call, put writes it, and Expect says what a save must
// leave in the last-good copy. Payload tags differ within a test so that the text found in a file
// shows which payload it came from.
enum class Stored { missing, plain, meaningful, garbage };
// What the last-good copy must hold after a save: its old bytes, the canonical text of the session
// that was current before, or the received bytes as they came. With `refused` the save must fail
// and leave both files as they were.
enum class Expect { unchanged, current_canonical, received, refused };

// The switch has no default, so a compiler that checks enum switches can point out a value added
// later without a label. The return after it covers a value outside the enum.
const char* name_of(Stored s) {
    switch (s) {
    case Stored::missing: return "missing";
    case Stored::plain: return "not meaningful";
    case Stored::meaningful: return "meaningful";
    case Stored::garbage: return "garbage";
    }
    return "?";
}

// Writes a stored file as the store would have received it; none for `missing`.
void put(const std::string& path, Stored s, uint64_t tag) {
    // Leaving the path absent is itself a case: the store must tell a file that is not there from
    // one it cannot read.
    if (s == Stored::missing) return;
    write_file(path, s == Stored::garbage ? "{not json" : payload(s == Stored::meaningful, tag), 0600);
}

// Example: with a meaningful session stored, a plain last-good copy and a plain payload received,
// the current file takes the received bytes and the last-good copy becomes the canonical text of
// the old session, so "Terminal 1" survives a save that has no terminals.
TEST(SessionStore, LastGoodTableRowByRow) {
    struct Row {
        Stored current;
        bool received_meaningful;
        Stored last_good;
        Expect expect;
    };
    // The first matching row of the store's rotation table decides; an unreadable last-good copy
    // beside a readable session counts as missing, and with no session it refuses the save.
    const Row rows[] = {
        {Stored::meaningful, true, Stored::missing, Expect::current_canonical},
        {Stored::meaningful, true, Stored::plain, Expect::current_canonical},
        {Stored::meaningful, true, Stored::meaningful, Expect::current_canonical},
        {Stored::meaningful, false, Stored::missing, Expect::current_canonical},
        {Stored::meaningful, false, Stored::plain, Expect::current_canonical},
        {Stored::meaningful, false, Stored::meaningful, Expect::current_canonical},
        {Stored::meaningful, false, Stored::garbage, Expect::current_canonical},
        {Stored::missing, true, Stored::missing, Expect::received},
        {Stored::missing, true, Stored::plain, Expect::received},
        {Stored::plain, true, Stored::missing, Expect::received},
        {Stored::plain, true, Stored::plain, Expect::received},
        {Stored::plain, true, Stored::garbage, Expect::received},
        {Stored::missing, true, Stored::meaningful, Expect::unchanged},
        {Stored::plain, true, Stored::meaningful, Expect::unchanged},
        {Stored::plain, false, Stored::missing, Expect::current_canonical},
        {Stored::plain, false, Stored::garbage, Expect::current_canonical},
        {Stored::missing, false, Stored::missing, Expect::received},
        {Stored::missing, false, Stored::plain, Expect::unchanged},
        {Stored::missing, false, Stored::meaningful, Expect::unchanged},
        {Stored::plain, false, Stored::plain, Expect::unchanged},
        {Stored::plain, false, Stored::meaningful, Expect::unchanged},
        {Stored::missing, true, Stored::garbage, Expect::refused},
        {Stored::missing, false, Stored::garbage, Expect::refused},
        {Stored::garbage, true, Stored::meaningful, Expect::refused},
        {Stored::garbage, false, Stored::missing, Expect::refused},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string("stored ") + name_of(r.current) + ", received " +
                     (r.received_meaningful ? "meaningful" : "not meaningful") + ", last-good " +
                     name_of(r.last_good));
        StateDir d;
        put(d.paths.current, r.current, 1);
        put(d.paths.last_good, r.last_good, 2);
        // An absent file is taken as an empty string here and again after a refusal, so one
        // comparison covers both a file that must keep its bytes and one that must stay absent.
        const std::string current_before = exists_no_follow(d.paths.current) ? read_file(d.paths.current) : "";
        const std::string last_good_before = exists_no_follow(d.paths.last_good) ? read_file(d.paths.last_good) : "";
        // Tag 3 differs from the 1 and 2 already on disk, so the last-good text shows whether it
        // was kept, rotated from the current file or copied from what was received.
        const std::string received = payload(r.received_meaningful, 3);

        auto answer = state::save_session_to_paths(d.paths, received);
        if (r.expect == Expect::refused) {
            ASSERT_FALSE(answer);
            EXPECT_EQ(answer.error(), "session-recovery-required:invalid-session");
            EXPECT_EQ(exists_no_follow(d.paths.current) ? read_file(d.paths.current) : "", current_before);
            EXPECT_EQ(exists_no_follow(d.paths.last_good) ? read_file(d.paths.last_good) : "", last_good_before);
            continue;
        }
        ASSERT_TRUE(answer) << answer.error();
        EXPECT_EQ(*answer, checkpoint_of(received));
        EXPECT_EQ(read_file(d.paths.current), received);  // byte for byte as received
        EXPECT_EQ(mode_of(d.paths.current), 0600u);
        // The rows expecting `unchanged` each start with a last-good file, so there is one to
        // read. The rotated copy is compared with canonical text, not with the old file's bytes:
        // payload() is spaced and has a key that the canonical text drops. `refused` has left the
        // loop body already and is listed only to complete the switch.
        switch (r.expect) {
        case Expect::unchanged: EXPECT_EQ(read_file(d.paths.last_good), last_good_before); break;
        case Expect::current_canonical: EXPECT_EQ(read_file(d.paths.last_good), canonical(current_before)); break;
        case Expect::received: EXPECT_EQ(read_file(d.paths.last_good), received); break;
        case Expect::refused: break;
        }
        // A copy the save left alone still has the mode put() gave it, so the mode is checked only
        // where the save had to write the file.
        if (r.expect != Expect::unchanged) {
            EXPECT_EQ(mode_of(d.paths.last_good), 0600u);
        }
        EXPECT_FALSE(secure_fs_test::has_temp_file(d.dir));
    }
}

TEST(SessionStore, FirstSaveOnACleanMachine) {
    TempDir t;
    // Under this umask a folder made with mode 0777 would come out as 0755, so finding 0700 below
    // shows that the store does not leave the mode to the defaults.
    secure_fs_test::UmaskScope mask(0022);
    auto paths = state::state_paths(t / "a/b/data");
    ASSERT_TRUE(paths) << paths.error();
    EXPECT_EQ(mode_of(t / "a/b/data"), 0700u);
    const std::string p = payload(true, 1);
    auto answer = state::save_session_to_paths(*paths, p);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, checkpoint_of(p));
    EXPECT_EQ(read_file(paths->current), p);
    // Nothing was stored before, so there is no older session to rotate: the first meaningful
    // payload goes into both files, byte for byte.
    EXPECT_EQ(read_file(paths->last_good), p);
    // An existing folder gets its mode back too.
    ::chmod((t / "a/b/data").c_str(), 0755);
    ASSERT_TRUE(state::state_paths(t / "a/b/data"));
    EXPECT_EQ(mode_of(t / "a/b/data"), 0700u);
}

TEST(SessionStore, SaveRefusesBadPayloadsAndWritesNothing) {
    // The history of 300,000 bytes is refused here although a load accepts the same length from
    // disk and cuts it. The last row is only spaces, which is not JSON either, so getting
    // "session-too-large" shows that the size is judged before the text is parsed.
    struct Row {
        const char* name;
        std::string payload;
        std::string error;
    } rows[] = {
        {"garbage", "{\"version\":1", "invalid-session"},
        {"history over the limit", payload(true, 1, 300'000), "invalid-session"},
        {"over 32 MiB", std::string(state::kMaxPayloadBytes + 1, ' '), "session-too-large"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        StateDir d;
        auto answer = state::save_session_to_paths(d.paths, r.payload);
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error(), r.error);
        // StateDir has created the folder, so an empty listing means that the refused save left
        // neither a session, nor a last-good copy, nor a temporary file.
        EXPECT_TRUE(names_in(d.dir).empty());
    }
    // Forty drafts each within its limit, together over the size of a payload.
    Json j = Json::parse(payload(false, 1));
    j["tabs"] = Json::array();
    // 40 drafts of 900,000 bytes make 36,000,000 bytes, more than the 33,554,432 of 32 MiB, so the
    // total is what gets this payload refused.
    for (int i = 0; i < 40; ++i)
        j["tabs"].push_back({{"path", "/home/u/p/f" + std::to_string(i)}, {"draft", std::string(900'000, 'd')}});
    StateDir d;
    EXPECT_EQ(state::save_session_to_paths(d.paths, j.dump()).error(), "session-too-large");
}

TEST(SessionStore, SaveRefusesToOverwriteAnUnreadableSession) {
    StateDir d;
    write_file(d.paths.last_good, payload(true, 1), 0600);
    // The link leads to a perfectly readable session, so the refusal must come from the path being
    // a link and not from the content behind it.
    ASSERT_EQ(::symlink(d.paths.last_good.c_str(), d.paths.current.c_str()), 0);
    EXPECT_EQ(state::save_session_to_paths(d.paths, payload(true, 2)).error(),
              "session-recovery-required:unsafe-state-file");
    // The link has to go before the next case, which needs an oversized regular file at this path
    // and the last-good copy left as it is.
    ASSERT_EQ(::unlink(d.paths.current.c_str()), 0);
    write_file(d.paths.current, std::string(state::kMaxPayloadBytes + 1, ' '), 0600);
    EXPECT_EQ(state::save_session_to_paths(d.paths, payload(true, 2)).error(),
              "session-recovery-required:session-too-large");
    EXPECT_EQ(read_file(d.paths.last_good), payload(true, 1));
}

TEST(SessionStore, LoadAnswersTheCanonicalTextAndFixesTheMode) {
    StateDir d;
    // An empty folder is a successful load with empty text, not an error; callers can tell a first
    // start from a failed load.
    EXPECT_EQ(*state::load_session_from_paths(d.paths), "");
    // A pending plan waits while nothing is stored.
    write_file(d.paths.pending, "garbage", 0600);
    EXPECT_EQ(*state::load_session_from_paths(d.paths), "");
    // The unlink succeeds only if the load left the pending file in place. With it gone the folder
    // must be empty, which shows that loading nothing also creates nothing.
    ASSERT_EQ(::unlink(d.paths.pending.c_str()), 0);
    EXPECT_EQ(names_in(d.dir), std::vector<std::string>{});

    // The file breaks two rules at once: its history is longer than a save would accept and its
    // mode is open to other users. The load must cut the first in its answer only, and correct the
    // second on disk.
    write_file(d.paths.current, payload(true, 1, 300'000), 0644);
    auto text = state::load_session_from_paths(d.paths);
    ASSERT_TRUE(text) << text.error();
    EXPECT_EQ(*text, canonical(payload(true, 1, 300'000)));
    // The stored history over the limit comes back as its last 240,000 bytes.
    EXPECT_EQ(state::parse_session_payload(*text)->sessions[0].history, std::string(240'000, 'h'));
    EXPECT_EQ(mode_of(d.paths.current), 0600u);
    EXPECT_EQ(read_file(d.paths.current), payload(true, 1, 300'000));  // not rewritten
}

TEST(SessionStore, LoadFallsBackAndMovesTheUnreadableFileAside) {
    // Each row puts something different at the current path, and `recovered` is the reason the
    // load must report. A null `make_current` becomes an empty std::function, which the loop tests
    // before calling.
    struct Row {
        const char* name;
        std::function<void(const std::string&)> make_current;  // none: missing
        bool moved_aside;
        const char* recovered;  // why the load says it fell back
    };
    const Row rows[] = {
        {"missing", nullptr, false, "missing"},
        {"garbage", [](const std::string& p) { write_file(p, "\x01garbage\xff", 0644); }, true, "invalid-session"},
        {"empty", [](const std::string& p) { write_file(p, "", 0644); }, true, "invalid-session"},
        {"over 32 MiB", [](const std::string& p) { write_file(p, std::string(state::kMaxPayloadBytes + 1, 'x'), 0644); }, true,
         "session-too-large"},
        {"a link", [](const std::string& p) { ASSERT_EQ(::symlink("session.last-good.json", p.c_str()), 0); }, true,
         "unsafe-state-file"},
        {"a folder", [](const std::string& p) { ASSERT_EQ(::mkdir(p.c_str(), 0755), 0); }, true, "not-regular"},
        {"a pipe", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); }, true, "not-regular"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        StateDir d;
        const std::string good = payload(true, 7);
        write_file(d.paths.last_good, good, 0600);
        std::string bad_before;
        if (r.make_current) r.make_current(d.paths.current);
        struct stat st;
        // lstat looks at the path itself, so a link does not count as a regular file. The test
        // also guards the read that follows: opening a pipe with no writer to read it could block.
        // When nothing is there, && stops before `st` is looked at.
        bool regular_before = ::lstat(d.paths.current.c_str(), &st) == 0 && S_ISREG(st.st_mode);
        if (regular_before) bad_before = read_file(d.paths.current);

        auto loaded = state::load_session_with_status(d.paths);
        ASSERT_TRUE(loaded) << loaded.error();
        EXPECT_EQ(loaded->text, canonical(good));
        EXPECT_EQ(loaded->recovered.value_or("(none)"), r.recovered);
        // Whatever stood here, the load must leave a regular file with the canonical last-good
        // text. Using lstat again makes a link left in place fail the check.
        ASSERT_EQ(::lstat(d.paths.current.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(read_file(d.paths.current), canonical(good));
        std::string bad = d.bad_files();
        if (!r.moved_aside) {
            EXPECT_EQ(bad, "");
        } else {
            ASSERT_NE(bad, "");
            // bad_files() ends each name with a newline, so dropping the last character leaves a
            // usable name when exactly one file was moved aside.
            std::string aside = d.dir + "/" + bad.substr(0, bad.size() - 1);
            if (regular_before) {
                // The moved file keeps its bytes for a later look, but not its mode: the rows
                // write it as 0644 and it must end up as 0600.
                EXPECT_EQ(read_file(aside), bad_before);
                EXPECT_EQ(mode_of(aside), 0600u);
            }
        }
        // The copy put back is read as it stands next time: nothing to report then.
        auto again = state::load_session_with_status(d.paths);
        ASSERT_TRUE(again) << again.error();
        EXPECT_EQ(again->recovered, std::nullopt);
        // A save works again at once.
        EXPECT_TRUE(state::save_session_to_paths(d.paths, payload(false, 8)));
    }
}

TEST(SessionStore, MovingAsideNeverReplacesAnEarlierFile) {
    StateDir d;
    write_file(d.paths.last_good, payload(true, 1), 0600);
    // Names for the coming moments are taken already: the move takes the next free one.
    auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::system_clock::now().time_since_epoch()).count();
    // i runs from -5 to 199, which makes 205 files, the number counted at the end. The names
    // follow the store's own pattern: the current path, ".bad-" and a time in milliseconds.
    for (int i = -5; i < 200; ++i) write_file(d.paths.current + ".bad-" + std::to_string(now + i), "earlier " + std::to_string(i));
    write_file(d.paths.current, "garbage one");
    ASSERT_TRUE(state::load_session_from_paths(d.paths));
    // The load before this put the last-good session back at the current path, so it must be
    // damaged again to cause a second move.
    write_file(d.paths.current, "garbage two");
    ASSERT_TRUE(state::load_session_from_paths(d.paths));
    size_t found_one = 0, found_two = 0, earlier = 0;
    for (const std::string& name : names_in(d.dir)) {
        if (!name.starts_with("session.json.bad-")) continue;
        std::string content = read_file(d.dir + "/" + name);
        // Each comparison adds 0 or 1. Counting by content and not by name shows that both damaged
        // files were kept once each and that no earlier file was overwritten.
        found_one += content == "garbage one";
        found_two += content == "garbage two";
        earlier += content.starts_with("earlier ");
    }
    EXPECT_EQ(found_one, 1u);
    EXPECT_EQ(found_two, 1u);
    EXPECT_EQ(earlier, 205u);
}

TEST(SessionStore, LoadFailsWhenNothingUsableIsStored) {
    // The error must give a reason for each of the two files, so that a missing file can be told
    // from a damaged one.
    struct Row {
        Stored current, last_good;
        std::string error;
    } rows[] = {
        {Stored::garbage, Stored::missing, "session-recovery-failed: current=invalid-session; last-good=missing"},
        {Stored::missing, Stored::garbage, "session-recovery-failed: current=missing; last-good=invalid-session"},
        {Stored::garbage, Stored::garbage,
         "session-recovery-failed: current=invalid-session; last-good=invalid-session"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.error);
        StateDir d;
        put(d.paths.current, r.current, 1);
        put(d.paths.last_good, r.last_good, 2);
        EXPECT_EQ(state::load_session_from_paths(d.paths).error(), r.error);
        // Nothing was moved or written.
        EXPECT_EQ(d.bad_files(), "");
        if (r.current == Stored::garbage) {
            EXPECT_EQ(read_file(d.paths.current), "{not json");
        }
        // The failed load does not clear the way for a save. Even where the current file is only
        // missing, the damaged last-good copy is enough to refuse it, as in the rotation table.
        EXPECT_EQ(state::save_session_to_paths(d.paths, payload(true, 3)).error(),
                  "session-recovery-required:invalid-session");
    }
}

TEST(SessionStore, CheckpointVerification) {
    StateDir d;
    // With no file there, the answer is that it is missing; a mismatch is reported only when there
    // is a readable session to compare with.
    EXPECT_EQ(state::verify_session_checkpoint_path(d.paths.current, "v1-0-0").error(),
              "session-checkpoint-missing");
    const std::string first = payload(true, 1), second = payload(true, 2);
    std::string old_checkpoint = *state::save_session_to_paths(d.paths, first);
    // The second save replaces the session, so the checkpoint from the first no longer matches the
    // file although it was right when it was given.
    std::string checkpoint = *state::save_session_to_paths(d.paths, second);
    EXPECT_TRUE(state::verify_session_checkpoint_path(d.paths.current, checkpoint));
    EXPECT_EQ(state::verify_session_checkpoint_path(d.paths.current, old_checkpoint).error(),
              "session-checkpoint-mismatch");

    // Spacing, key order and unknown keys are not part of what a checkpoint names.
    Json j = Json::parse(second);
    Json reordered = Json::object();
    // Keys are inserted from last to first, an unknown one is added and the text is indented by 4
    // instead of 1. The file's bytes change while the session they describe does not.
    for (auto it = j.rbegin(); it != j.rend(); ++it) reordered[it.key()] = it.value();
    reordered["addedByHand"] = true;
    write_file(d.paths.current, reordered.dump(4));
    EXPECT_TRUE(state::verify_session_checkpoint_path(d.paths.current, checkpoint));
    // One changed name inside a session is enough for a mismatch, so the checkpoint covers nested
    // values and not just the outer keys.
    j["sessions"][0]["name"] = "renamed by hand";
    write_file(d.paths.current, j.dump());
    EXPECT_EQ(state::verify_session_checkpoint_path(d.paths.current, checkpoint).error(),
              "session-checkpoint-mismatch");
    write_file(d.paths.current, "garbage");
    EXPECT_EQ(state::verify_session_checkpoint_path(d.paths.current, checkpoint).error(), "invalid-session");
    ASSERT_EQ(::unlink(d.paths.current.c_str()), 0);
    EXPECT_EQ(state::verify_session_checkpoint_path(d.paths.current, checkpoint).error(),
              "session-checkpoint-missing");
}

TEST(SessionStore, SameContentSameCheckpoint) {
    StateDir d;
    const std::string spaced = payload(true, 5);
    std::string compact = Json::parse(spaced).dump();
    // Position 1 is just after the opening brace, so the text becomes {"extra":[1,{"x":null}],
    // followed by the original keys. It stays valid JSON with an unknown nested value in front.
    compact.insert(1, "\"extra\":[1,{\"x\":null}],");
    ASSERT_NE(spaced, compact);
    std::string a = *state::save_session_to_paths(d.paths, spaced);
    // This save runs over the session stored by the one before, so equal answers also show that
    // the checkpoint depends on the payload's content and not on what was stored earlier.
    std::string b = *state::save_session_to_paths(d.paths, compact);
    EXPECT_EQ(a, b);
}

}  // namespace
}  // namespace state_test
