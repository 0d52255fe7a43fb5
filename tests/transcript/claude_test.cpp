// The claude lookups on real files and processes: this test process and its children stand in
// for claude processes of one group; their session files name them by pid.
#include <fcntl.h>
#include <sys/stat.h>

#include "helpers.h"
#include "transcript/agents.h"
#include "transcript/files.h"
#include "transcript/transcript.h"

using namespace agents_test;
using transcript::AgentEnv;
using transcript::AgentSession;
using transcript::ClaudeLiveSession;

namespace {

// A transcript record with two ids: `session_id` carries the live id and `sessionId` the id of the
// transcript it stands in. The cases below expect a link only when the first is the live id, the
// second equals the file's stem and the folder matches. The arguments are pasted in unescaped, so
// they must hold no quote or backslash. The newline at the end lets another record follow.
std::string link_line(const std::string& live, const std::string& candidate, const std::string& cwd) {
    return "{\"type\":\"user\",\"session_id\":\"" + live + "\",\"sessionId\":\"" + candidate +
           "\",\"cwd\":\"" + cwd + "\"}\n";
}

// The `pid` in the text is 1 whatever process the file stands for. The tests tie a file to a
// process by the file's name alone, so an expected answer must not depend on this field.
std::string session_file(const std::string& id, const std::string& cwd) {
    return "{\"pid\":1,\"sessionId\":\"" + id + "\",\"cwd\":\"" + cwd + "\",\"startedAt\":1}";
}

// A pid that named a process a moment ago and names none now.
pid_t dead_pid() {
    // Declared outside the inner block because the number has to outlive the Child. The callers
    // rely on the process being gone once that block closes. The system may hand the number out
    // again later, so it should be used soon after the call.
    pid_t pid;
    { Child gone({"/bin/sleep", "600"}, false); pid = gone.pid(); }
    return pid;
}

}  // namespace

// Only text is parsed here; no file or process is involved. Both a valid id and an absolute folder
// are needed, and a fault in either rejects the whole text.
TEST(ClaudeSessions, LiveSessionFiles) {
    struct Case {
        const char* name;
        std::string text;
        std::optional<std::string> id;
    };
    // The invalid id has the right length and dashes and differs from a valid one only by its last
    // letter, `g`, which is no hexadecimal digit. It therefore tests the characters and not merely
    // the shape.
    const Case cases[] = {
        {"id and absolute folder", session_file(kIdA, "/w"), kIdA},
        {"upper-case id unchanged", session_file(kIdC, "/w"), kIdC},
        {"relative folder", session_file(kIdA, "w"), std::nullopt},
        {"invalid id", session_file("0b7c3f4e-1a2b-4c5d-8e9f-0123456789ag", "/w"), std::nullopt},
        {"id not a string", "{\"sessionId\":5,\"cwd\":\"/w\"}", std::nullopt},
        {"no folder", std::string("{\"sessionId\":\"") + kIdA + "\"}", std::nullopt},
        {"not JSON", "{\"sessionId\":", std::nullopt},
        {"an array", "[]", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto live = transcript::claude_live_session_from_json(c.text);
        // A rejected text becomes an empty optional, so one comparison covers both the verdict and
        // the id. The folder that was parsed is not compared.
        EXPECT_EQ(live ? std::optional(live->session_id) : std::nullopt, c.id);
    }
}

// The scan stops at the first flag it meets, whether or not an id follows. In `x --resume nope
// --resume=<b>` the word `nope` is no id, so the answer is nothing and the valid id further on is
// not tried.
TEST(ClaudeSessions, ResumeWords) {
    struct Case {
        const char* name;
        std::vector<std::string> words;
        std::optional<std::string> id;
    };
    const std::string a = kIdA, b = kIdB;
    // A flag must be the whole word or be followed by `=`: `--resumes` and `-rx` merely begin like
    // one and are passed over. An empty value after `=` still counts as the flag's value, so the
    // id in the next word is not taken in its place.
    const Case cases[] = {
        {"flag and id", {"claude", "--resume", a}, a},
        {"flag with =", {"claude", "--resume=" + a}, a},
        {"short form", {"claude", "-r", a}, a},
        {"short form with =", {"claude", "-r=" + a}, a},
        // A name is resolved by the tool itself; the session file then carries its id.
        {"a session name", {"claude", "-r", "nightly-fixes"}, std::nullopt},
        {"a session name after the long form", {"claude", "--resume", "nightly"}, std::nullopt},
        {"first flag decides", {"x", "--resume", "nope", "--resume=" + b}, std::nullopt},
        {"first flag decides over a later valid one", {"x", "-r", "nope", "--resume", b}, std::nullopt},
        {"flag at the end", {"claude", "--resume"}, std::nullopt},
        {"empty after =", {"claude", "--resume=", a}, std::nullopt},
        {"other words passed over", {"--resumes", a, "-rx", "--resume", b}, b},
        {"no flag", {"claude", a}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(transcript::resume_id_in_words(c.words, {"--resume", "-r"}), c.id);
    }
}

TEST(ClaudeSessions, CommandLinesAreSplitAtAnyWhiteSpace) {
    using V = std::vector<std::string>;
    // The bytes c2 a0 are a no-break space and e3 80 80 an ideographic space, so Unicode white
    // space splits too. Five arguments give six words: the empty one and the one made of white
    // space alone give none. The literal is broken before `e` because `e` is a hexadecimal digit
    // and would otherwise be read as part of the escape.
    EXPECT_EQ(transcript::command_words({"node", "a b\tc", "", "d\xc2\xa0" "e", "\xe3\x80\x80"}),
              (V{"node", "a", "b", "c", "d", "e"}));
    // The byte ff cannot occur in UTF-8. One such argument voids the whole command line, the
    // readable `ok` included.
    EXPECT_EQ(transcript::command_words({"ok", "\xff"}), std::nullopt);
    // The `:` after `sleep` gives the shell something left to do, so it stays as the process
    // instead of replacing itself with `sleep`. Its own arguments, which carry the resume flag,
    // thus remain readable under the child's pid.
    Child child(sh("sleep 600; :", {"--resume", kIdB}), true);
    EXPECT_EQ(transcript::claude_resume_id_in_process(child.pid()), kIdB);
    Child short_form(sh("sleep 600; :", {"-r", kIdC}), true);
    EXPECT_EQ(transcript::claude_resume_id_in_process(short_form.pid()), kIdC);
    EXPECT_EQ(transcript::claude_resume_id_in_process(dead_pid()), std::nullopt);
}

// The order under test: a resume id whose transcript exists, then the live id if it has a
// transcript, then the most recently modified transcript that links to the live id, then nothing.
TEST(ClaudeSessions, DurableIdPrecedence) {
    const std::string live = kIdA, cwd = "/w/app";
    struct File {
        std::string name;
        std::string content;
        // Seconds since the epoch. Only the order within a case matters, so small numbers such as
        // 100 and 200 do.
        time_t mtime;
    };
    struct Case {
        const char* name;
        std::vector<File> files;
        std::optional<std::string> resume;
        std::optional<std::string> durable;
    };
    const std::string a = kIdA, b = kIdB, c = kIdC, d = kIdD;
    // In the first case the resumed transcript is the older one, 5 against 10, so its rank and not
    // its age makes it win. Modification times count among linking transcripts only: with `c` at
    // 200 and `d` at 100 the answer is `c`, but `d` once the line in `c` names another folder.
    const Case cases[] = {
        {"resume id with its transcript wins", {{a + ".jsonl", "", 10}, {b + ".jsonl", "", 5}}, b, b},
        {"resume id without transcript: the live id", {{a + ".jsonl", "", 10}}, b, a},
        {"invalid resume id ignored", {{a + ".jsonl", "", 10}}, "nope", a},
        {"newest linking transcript",
         {{c + ".jsonl", link_line(a, c, cwd), 200}, {d + ".jsonl", link_line(a, d, cwd), 100}},
         std::nullopt, c},
        {"older linking one when the newer does not link",
         {{c + ".jsonl", link_line(a, c, "/w/other"), 200}, {d + ".jsonl", link_line(a, d, cwd), 100}},
         std::nullopt, d},
        {"the line must name the file's own id",
         {{c + ".jsonl", link_line(a, d, cwd), 200}}, std::nullopt, std::nullopt},
        {"a link on a later line, after CR LF",
         {{c + ".jsonl", "{\"x\":1}\r\n" + link_line(a, c, cwd), 200}}, std::nullopt, c},
        {"a stem that is no id is passed over",
         {{"notes.jsonl", link_line(a, "notes", cwd), 300}, {d + ".jsonl", link_line(a, d, cwd), 100}},
         std::nullopt, d},
        {"other extensions are passed over", {{c + ".json", link_line(a, c, cwd), 300}}, std::nullopt,
         std::nullopt},
        {"not UTF-8", {{c + ".jsonl", link_line(a, c, cwd) + "\xff\n", 300}}, std::nullopt, std::nullopt},
        {"no transcript at all", {}, std::nullopt, std::nullopt},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        TempDir home;
        // The project folder is the working folder with its slashes turned to dashes, `/w/app` to
        // `-w-app`. It has to match `cwd` above; otherwise the cases that expect nothing would
        // pass without a transcript having been looked at.
        std::string project = home / ".claude/projects/-w-app";
        // Made here and not left to the writes, so that the case without files still has an
        // existing, empty project folder.
        fs::create_directories(project);
        // The time is set after the write, since writing would move it to the present.
        for (const File& f : k.files) set_mtime(write(project + "/" + f.name, f.content), f.mtime);
        EXPECT_EQ(transcript::claude_durable_session_id(home / ".claude", {live, cwd}, k.resume), k.durable);
    }
}

TEST(ClaudeSessions, DurableIdTiesLinksAndLimits) {
    const std::string a = kIdA, c = kIdC, d = kIdD, cwd = "/w/app";
    TempDir home;
    std::string claude = home / ".claude";
    std::string project = claude + "/projects/-w-app";
    // Equal times: the order of the folder listing decides.
    set_mtime(write(project + "/" + c + ".jsonl", link_line(a, c, cwd)), 100);
    set_mtime(write(project + "/" + d + ".jsonl", link_line(a, d, cwd)), 100);
    // Which file is listed first is up to the file system, so the expected id is read from a
    // listing rather than fixed. The folder must not change between this call and the lookup, or
    // the order could.
    auto names = transcript::list_names(project);
    ASSERT_TRUE(names);
    std::string listed_first = std::string(transcript::name_parts(names->front()).stem);
    EXPECT_EQ(transcript::claude_durable_session_id(claude, {a, cwd}, std::nullopt), listed_first);

    // A symbolic link to a linking transcript does not count, nor does one over 64 MiB.
    fs::remove(project + "/" + c + ".jsonl");
    fs::remove(project + "/" + d + ".jsonl");
    // The target holds a line that would link, under a matching folder, so being a symbolic link
    // is the one thing that can rule it out.
    write(home / "elsewhere.jsonl", link_line(a, c, cwd));
    fs::create_symlink(home / "elsewhere.jsonl", project + "/" + c + ".jsonl");
    std::string big = project + "/" + d + ".jsonl";
    write(big, link_line(a, d, cwd));
    // 64 << 20 is 67,108,864 bytes, and one more is over the limit. Growing a file with truncate
    // fills it with zero bytes after the link line, so that line stays intact and no large write
    // is needed.
    ASSERT_EQ(::truncate(big.c_str(), (64 << 20) + 1), 0);
    EXPECT_EQ(transcript::claude_durable_session_id(claude, {a, cwd}, std::nullopt), std::nullopt);
    // Cut back by one byte the file is exactly at the limit and counts again, so the limit is
    // inclusive. The symbolic link for `c` is still there and still ignored.
    ASSERT_EQ(::truncate(big.c_str(), 64 << 20), 0);
    EXPECT_EQ(transcript::claude_durable_session_id(claude, {a, cwd}, std::nullopt), d);

    // A project folder that leads outside the projects folder gives nothing.
    TempDir other;
    std::string outside = other / "-w-out";
    // This transcript bears the live id itself, which would be answered at once if the folder were
    // accepted. An empty answer therefore shows that the folder was refused.
    write(outside + "/" + a + ".jsonl", "");
    fs::create_symlink(outside, claude + "/projects/-w-out");
    EXPECT_EQ(transcript::claude_durable_session_id(claude, {a, "/w/out"}, std::nullopt), std::nullopt);
}

// The steps build on one another in one home: files written early stay in place and must go on
// being ignored in the later lookups. The ones to be ignored name `kIdD`, so an answer with that
// id would betray one that was counted.
TEST(ClaudeSessions, SessionFilesOfTheGroup) {
    TempDir home;
    AgentEnv env{home.path(), std::nullopt, std::nullopt};
    std::string sessions = home / ".claude/sessions";
    std::string project = home / ".claude/projects/-w";
    pid_t group = ::getpgid(0);
    fs::create_directories(project);
    // An empty transcript is enough, since a resume id needs only its file to exist. `kIdB` has
    // one and `kIdA` has none, which the last steps of this test depend on.
    write(project + "/" + kIdB + ".jsonl", "");

    // Only names that are process ids count, and only for live processes of the group.
    write(sessions + "/" + std::to_string(dead_pid()) + ".json", session_file(kIdD, "/w"));
    write(sessions + "/abc.json", session_file(kIdD, "/w"));
    write(sessions + "/+.json", session_file(kIdD, "/w"));
    // All digits, but far above 2,147,483,647, the largest value of a 32-bit pid. It has to be
    // refused and not wrapped round to some other process.
    write(sessions + "/99999999999.json", session_file(kIdD, "/w"));
    // The pid is live and in the group, so only the extension keeps this file out.
    write(sessions + "/" + std::to_string(::getpid()) + ".txt", session_file(kIdD, "/w"));
    Child other_group({"/bin/sleep", "600"}, true);
    write(sessions + "/" + std::to_string(other_group.pid()) + ".json", session_file(kIdD, "/w"));
    EXPECT_EQ(transcript::claude_session_in_group(group, env), std::nullopt);

    // This process's file: no transcript of the live id and no link, so the live id is answered.
    std::string own = sessions + "/" + std::to_string(::getpid()) + ".json";
    write(own, session_file(kIdA, "/w"));
    EXPECT_EQ(transcript::claude_session_in_group(group, env), (AgentSession{"claude", kIdA, "/w"}));
    // With the padding the file is one byte over its limit and skipped.
    std::string text = session_file(kIdA, "/w");
    // The text and its padding come to 262,145 bytes, one more than 256 KiB. Trailing spaces are
    // legal in JSON, so the text would still parse and size alone is the reason to skip it.
    write(own, text + std::string(262'145 - text.size(), ' '));
    EXPECT_EQ(transcript::claude_session_in_group(group, env), std::nullopt);
    fs::remove(own);

    // A FIFO under a pid's name is refused without blocking; a resumed member of the group
    // answers the id of the transcript it resumed.
    Child fifo_holder({"/bin/sleep", "600"}, false);
    std::string fifo = sessions + "/" + std::to_string(fifo_holder.pid()) + ".json";
    // Opening a FIFO for reading normally waits until a writer opens it. None ever does here, so a
    // lookup that waited would hang the test instead of failing it.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(transcript::claude_session_in_group(group, env), std::nullopt);
    Child resumed(sh("sleep 600; :", {"--resume", kIdB}), false);
    // The file names `kIdA` while the process's arguments resume `kIdB`, so the answer shows which
    // of the two is preferred. The FIFO is still in the folder and must not end the search.
    write(sessions + "/" + std::to_string(resumed.pid()) + ".json", session_file(kIdA, "/w"));
    EXPECT_EQ(transcript::claude_session_in_group(group, env), (AgentSession{"claude", kIdB, "/w"}));

    // HOME unset or not UTF-8: claude is never recognised.
    EXPECT_EQ(transcript::claude_session_in_group(group, {}), std::nullopt);
    EXPECT_EQ(transcript::claude_session_in_group(group, {"/tmp/\xff", std::nullopt, std::nullopt}),
              std::nullopt);
}

TEST(ClaudeSessions, ResumedByShortFormOrName) {
    TempDir home;
    AgentEnv env{home.path(), std::nullopt, std::nullopt};
    std::string sessions = home / ".claude/sessions";
    std::string project = home / ".claude/projects/-w";
    pid_t group = ::getpgid(0);
    struct Case {
        const char* name;
        std::vector<std::string> args;
        const char* live;  // what the session file names
        const char* answer;
    };
    // The session named "nightly fixes" is kIdC: its last title record says so (kIdB's was renamed).
    std::string title = "{\"type\":\"custom-title\",\"customTitle\":\"nightly fixes\",\"sessionId\":\"x\"}\n";
    std::string renamed = "{\"type\":\"custom-title\",\"customTitle\":\"other\",\"sessionId\":\"x\"}\n";
    // `kIdB` is the newer file and once bore the wanted title, so a lookup that took any title
    // record, or went by time alone, would pick it. Its last record says `other`, which leaves
    // `kIdC`. The `x` in the records is no file's id, so the answer has to come from the file's
    // name.
    set_mtime(write(project + "/" + kIdB + ".jsonl", title + renamed), 200);
    set_mtime(write(project + "/" + kIdC + ".jsonl", "{}\n" + title), 100);
    // The last case also shows that a title must match in full: `nightly` does not find `nightly
    // fixes`, so the live id from the session file, `kIdB`, stands.
    const Case cases[] = {
        {"-r and an id with its transcript", {"-r", kIdC}, kIdB, kIdC},
        // The file still names a provisional session until the tool has looked the name up.
        {"-r and a name, before the tool resolved it", {"-r", "nightly fixes"}, kIdA, kIdC},
        {"-r and a name, after", {"-r", "nightly fixes"}, kIdC, kIdC},
        {"--resume and an unknown name: the session file decides", {"--resume", "nightly"}, kIdB, kIdB},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Child resumed(sh("sleep 600; :", c.args), false);
        std::string file = write(sessions + "/" + std::to_string(resumed.pid()) + ".json", session_file(c.live, "/w"));
        EXPECT_EQ(transcript::claude_session_in_group(group, env), (AgentSession{"claude", c.answer, "/w"}));
        // Takes the file away before the next case, so that one session file at a time is in the
        // folder.
        fs::remove(file);
    }
}

TEST(ClaudeSessions, ResumeNames) {
    using V = std::vector<std::string>;
    // The argument is kept whole with its space, unlike the splitting done for ids, because a
    // title may consist of several words.
    EXPECT_EQ(transcript::claude_resume_name(V{"claude", "-r", "nightly fixes"}), "nightly fixes");
    EXPECT_EQ(transcript::claude_resume_name(V{"claude", "--resume=nightly"}), "nightly");
    // An id is not a name, so it is left to the lookup by id.
    EXPECT_EQ(transcript::claude_resume_name(V{"claude", "--resume", kIdA}), std::nullopt);
    // A word that begins with a dash is the next option, so `-r` here has no value and `--model`
    // is not taken for a title.
    EXPECT_EQ(transcript::claude_resume_name(V{"claude", "-r", "--model", "x"}), std::nullopt);
    EXPECT_EQ(transcript::claude_resume_name(V{"claude", "-r"}), std::nullopt);
    EXPECT_EQ(transcript::claude_resume_name(V{"claude", "nightly"}), std::nullopt);
}
