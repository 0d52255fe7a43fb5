// The codex lookup as people run the tool: a fake process tree (the npm wrapper leading the
// group, the native program its child, the detached daemon in a group of its own) over a real
// sessions folder of rollouts.
#include <ctime>
#include <map>

#include "../platform/fake_proc.h"
#include "helpers.h"
#include "transcript/agents.h"
#include "transcript/codex_rollouts.h"

using namespace agents_test;
using fake_proc::FakeProc;
using fake_proc::Process;
using transcript::AgentEnv;
using transcript::AgentSession;
using Clock = std::chrono::system_clock;

namespace {

// An id apart from the shared four, for the rollout that belongs to another group's codex.
const std::string kOther = "4f1a7d8c-5e6f-4a91-8c2d-456789abcdef";

// Gives UTC with three decimals and a `Z`, the form in which the rollouts below carry their times.
// Keeping the milliseconds matters because the start is taken from the running clock: a start at
// 12:00:00.700 plus 5 s must read 12:00:05.700, not 12:00:05.
std::string iso(Clock::time_point t) {
    time_t seconds = Clock::to_time_t(t);
    auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count() % 1000;
    std::tm parts{};
    ::gmtime_r(&seconds, &parts);
    char buf[96];
    // `tm_year` counts from 1900 and `tm_mon` from 0, hence the additions: 126 and 11 give
    // 2026-12.
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", parts.tm_year + 1900, parts.tm_mon + 1,
                  parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec, static_cast<int>(millis));
    return buf;
}

// Uses UTC as `iso` does, so a rollout's folder and the time inside it agree on the day, near
// midnight too.
std::string day_folder(Clock::time_point t) {
    time_t seconds = Clock::to_time_t(t);
    std::tm parts{};
    ::gmtime_r(&seconds, &parts);
    char buf[48];
    std::snprintf(buf, sizeof buf, "%04d/%02d/%02d", parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday);
    return buf;
}

// Begin and last write are kept apart so that a case can set them against each other, as with a
// rollout begun earlier but written to later. Negative seconds lie before the agent's start.
struct Rollout {
    std::string id;
    std::string cwd;
    int began;     // seconds from the agent's start
    int modified;  // the same, for the file's modification time
};

// A process whose pid equals its group is the group's leader; the test gives the others that
// leader as their parent.
struct Proc {
    pid_t pid;
    pid_t group;
    std::vector<std::string> argv;
    std::string comm;
    // Each id must be among the rollouts of the same case, as its path is looked up with `at`,
    // which throws for an unknown one.
    std::vector<std::string> holds;  // ids of rollouts held open
    int started = 0;                 // seconds from the agent's start
};

// Writes each rollout in the codex home's day folders: its meta record (the folder and the time
// it began, `start` plus its seconds), then `rest`, with its modification time. Answers each
// id's path.
std::map<std::string, std::string> write_rollouts(const TempDir& home, const std::vector<Rollout>& rollouts,
                                                  Clock::time_point start, const std::string& rest = "") {
    std::map<std::string, std::string> paths;
    for (const Rollout& r : rollouts) {
        auto began = start + std::chrono::seconds(r.began);
        // The day folder comes from the begin time, not from the last write. In a run at 01:00 UTC
        // the agent started at 00:50, so a rollout of -7200 s began at 22:50 and lies in the
        // folder of the day before.
        std::string path = home / ("codex/sessions/" + day_folder(began) + "/rollout-x-" + r.id + ".jsonl");
        std::string meta = "{\"timestamp\":\"" + iso(began) + "\",\"type\":\"session_meta\",\"payload\":{\"id\":\"" +
                           r.id + "\",\"timestamp\":\"" + iso(began) + "\",\"cwd\":\"" + r.cwd + "\"}}\n";
        // Set after the write, which would otherwise leave the present as the modification time.
        // The conversion to `time_t` drops fractions of a second, while the begin time inside the
        // record keeps its milliseconds.
        set_mtime(write(path, meta + rest), Clock::to_time_t(start + std::chrono::seconds(r.modified)));
        paths[r.id] = path;
    }
    return paths;
}

}  // namespace

// Each case builds its own home and process tree and asks for the session of group 500. The other
// groups are there to show what must not leak into the answer.
TEST(CodexGroups, TerminalSessionAsTheToolRuns) {
    const std::string a = kIdA, b = kIdB, c = kIdC, d = kIdD, o = kOther;
    // Here the program is `node` and only the script's path names codex, so the process's short
    // name is not enough to recognise it.
    const std::vector<std::string> wrapper = {"node", "/usr/lib/node_modules/.bin/codex"};
    const std::vector<std::string> native = {"/usr/lib/node_modules/@openai/codex-linux-x64/vendor/bin/codex"};
    // Takes the first list by value, so the shared `wrapper` and `native` stay unchanged however
    // many cases add words to them.
    auto with = [](std::vector<std::string> argv, std::vector<std::string> more) {
        argv.insert(argv.end(), more.begin(), more.end());
        return argv;
    };
    // Runs the same program as the terminal's codex and differs by its arguments. The cases put it
    // in group 900, outside the terminal's group.
    const std::vector<std::string> daemon = with(native, {"app-server", "--managed-daemon"});
    struct Case {
        const char* name;
        std::vector<Rollout> rollouts;
        std::vector<Proc> procs;  // group 500 is the terminal's
        std::optional<std::string> id;
    };
    // A rollout held open by a process of the group comes first: `a` began 900 s before the start
    // and still wins over `b`, begun 30 s after it. Failing that, the newest rollout of the folder
    // begun after the start is taken, then what the resume arguments say. Newest goes by begin
    // time: `c`, begun at 100 and last written at 200, beats `b`, begun at 5 and written at 300.
    const Case cases[] = {
        {"the leader holds its rollout", {{a, "/w/app", -900, 0}},
         {{500, 500, native, "codex", {a}}}, a},
        {"wrapper leads, its native child holds the rollout, whatever its age",
         {{a, "/w/app", -900, 0}, {b, "/w/app", 30, 40}},
         {{500, 500, wrapper, "node", {}}, {501, 500, native, "codex", {a}, 1}}, a},
        {"the daemon holds it: the rollout of the folder begun after the start",
         {{b, "/w/app", 5, 6}},
         {{500, 500, wrapper, "node", {}}, {501, 500, native, "codex", {}, 1}, {900, 900, daemon, "codex", {b}}}, b},
        {"the daemon holds it and the leader is a shell script",
         {{b, "/w/app", 5, 6}},
         {{500, 500, {"/bin/sh", "./run-codex.sh"}, "sh", {}}, {501, 500, native, "codex", {}, 1}}, b},
        {"a rollout of another folder, newer, is not ours",
         {{b, "/w/app", 5, 6}, {c, "/w/other", 50, 60}},
         {{500, 500, wrapper, "node", {}}, {900, 900, daemon, "codex", {b, c}}}, b},
        {"only another folder's rollout: nothing",
         {{c, "/w/other", 50, 60}}, {{500, 500, wrapper, "node", {}}}, std::nullopt},
        {"an older rollout of the same folder, still written to: nothing",
         {{d, "/w/app", -3600, 10}}, {{500, 500, wrapper, "node", {}}, {900, 900, daemon, "codex", {d}}}, std::nullopt},
        {"a rollout begun just before the agent started: nothing",
         {{d, "/w/app", -2, -1}}, {{500, 500, wrapper, "node", {}}}, std::nullopt},
        {"of two begun after the start, the newer",
         {{b, "/w/app", 5, 300}, {c, "/w/app", 100, 200}}, {{500, 500, wrapper, "node", {}}}, c},
        {"no codex in the group: nothing, though a rollout of the folder is fresh",
         {{b, "/w/app", 5, 6}}, {{500, 500, {"vim", "notes.txt"}, "vim", {}}}, std::nullopt},
        {"another group's codex holding a rollout is not this terminal's",
         {{o, "/w/app", 5, 6}}, {{500, 500, {"vim"}, "vim", {}}, {700, 700, native, "codex", {o}}}, std::nullopt},
        {"resume by id: the rollout it continues",
         {{a, "/w/app", -7200, -3000}, {d, "/w/app", -3600, -100}},
         {{500, 500, with(wrapper, {"resume", a}), "node", {}}}, a},
        {"resume by id whose rollout is gone: nothing",
         {{d, "/w/app", -3600, -100}}, {{500, 500, with(wrapper, {"resume", a}), "node", {}}}, std::nullopt},
        {"resume --last: the rollout of the folder written last",
         {{a, "/w/app", -7200, -3000}, {d, "/w/app", -3600, -100}, {c, "/w/other", -50, -10}},
         {{500, 500, with(wrapper, {"resume", "--last"}), "node", {}}}, d},
        {"resume --last --all: the rollout written last of any folder",
         {{a, "/w/app", -7200, -3000}, {d, "/w/app", -3600, -100}, {c, "/w/other", -50, -10}},
         {{500, 500, with(native, {"-m", "resume", "resume", "--all", "--last"}), "codex", {}}}, c},
        {"resume by name is the tool's to look up: nothing",
         {{d, "/w/app", -3600, -100}}, {{500, 500, with(wrapper, {"resume", "nightly"}), "node", {}}}, std::nullopt},
        {"a new session begun inside a resumed run wins over the resumed one",
         {{a, "/w/app", -7200, -3000}, {b, "/w/app", 20, 30}},
         {{500, 500, with(wrapper, {"resume", a}), "node", {}}}, b},
    };
    // Linux counts a process's start from the boot, so the boot must lie before every start used
    // here.
    const auto boot = Clock::now() - std::chrono::hours(30);
    // Ten minutes back leaves room for the offsets: the latest, 300 s after the start, is still in
    // the past.
    const auto start = Clock::now() - std::chrono::minutes(10);
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        TempDir home;
        FakeProc proc(boot);
        // The extra record makes each rollout longer than its first line, so the lookup has to
        // find the meta record in a file with more after it.
        std::map<std::string, std::string> paths = write_rollouts(home, k.rollouts, start, "{\"type\":\"event_msg\"}\n");
        // Keeps the folder of each rollout for the expected answer, since `resume --last --all`
        // may name one outside the folder the process runs in.
        std::map<std::string, std::string> folders;
        for (const Rollout& r : k.rollouts) folders[r.id] = r.cwd;
        for (const Proc& p : k.procs) {
            std::vector<std::string> held;
            for (const std::string& id : p.holds) held.push_back(paths.at(id));
            // A leader gets parent 1 and any other process its group's leader: 501 in group 500
            // becomes a child of 500. The working folder is `/w/app` for every process, which is
            // what makes rollouts of `/w/other` foreign.
            proc.add(Process{.pid = p.pid, .parent = p.group == p.pid ? 1 : p.group, .group = p.group,
                             .comm = p.comm, .argv = p.argv, .cwd = "/w/app",
                             .started = start + std::chrono::seconds(p.started), .open_files = held});
        }
        // Only the codex home is set, the second member, so the lookup has to manage without a
        // home folder.
        AgentEnv env{std::nullopt, home / "codex", std::nullopt};
        // Reads the fake tree in place of the machine's own processes, so a codex that happens to
        // run during the test cannot change the result.
        auto found = transcript::codex_session_in_group(500, env, proc.root());
        // The folder is the one the rollout names, which a resume of any folder may not share.
        EXPECT_EQ(found, k.id ? std::optional(AgentSession{"codex", *k.id, folders.at(*k.id)}) : std::nullopt);
    }
}

// Only the argument list is judged here, without processes or rollouts: whether it resumes, and if
// so by id or by taking the last session.
TEST(CodexGroups, ResumeArguments) {
    const std::string a = kIdA;
    struct Case {
        const char* name;
        std::vector<std::string> argv;
        std::optional<std::string> id;
        bool last;
    };
    // `resume` counts only as the first word that is neither an option nor an option's value.
    // After `-m gpt -c k=v` it is the subcommand; after `--model` it is a value; after `exec` or a
    // prompt it comes too late. The prompt `resume the work` is a single argument and so is not
    // the word itself.
    const Case cases[] = {
        {"fresh", {"codex"}, std::nullopt, false},
        {"a prompt", {"codex", "resume the work"}, std::nullopt, false},
        {"a prompt first", {"codex", "fix it", "resume"}, std::nullopt, false},
        {"by id", {"codex", "resume", a}, a, false},
        {"by id under node", {"node", "/x/bin/codex.js", "resume", a}, a, false},
        {"options before and between", {"codex", "-m", "gpt", "-c", "k=v", "resume", "--include-non-interactive", a}, a, false},
        {"an option's value is no subcommand", {"codex", "--model", "resume"}, std::nullopt, false},
        {"last", {"codex", "resume", "--last"}, std::nullopt, true},
        {"id wins over last", {"codex", "resume", "--last", a}, a, false},
        {"picker", {"codex", "resume"}, std::nullopt, false},
        {"a name", {"codex", "resume", "nightly"}, std::nullopt, false},
        {"another subcommand", {"codex", "exec", "resume", a}, std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto resume = transcript::codex_resume_in_command(c.argv);
        EXPECT_EQ(resume ? resume->id : std::nullopt, c.id);
        // An id switches `last` off: `resume --last <a>` gives `a` and false.
        EXPECT_EQ(resume && resume->last, c.last);
        // A result exists only if it says something. A bare `resume`, which opens the picker, and
        // a resume by name give no result at all, not one with empty members.
        EXPECT_EQ(resume.has_value(), c.id.has_value() || c.last);
    }
}

TEST(CodexGroups, Timestamps) {
    using namespace std::chrono;
    auto at = [](const char* text) { return transcript::parse_utc_timestamp(text); };
    // Milliseconds since 1970, so the expected values do not pass through the parser under test.
    auto epoch = [](long long ms) { return Clock::time_point(milliseconds(ms)); };
    EXPECT_EQ(at("2026-12-15T18:25:37.953Z"), epoch(1797359137953));
    EXPECT_EQ(at("2026-12-15T18:25:37Z"), epoch(1797359137000));
    // 19:25 at an offset of +01:00 is 18:25 UTC, so this is the same instant as the first line:
    // the offset is subtracted.
    EXPECT_EQ(at("2026-12-15T19:25:37.953+01:00"), epoch(1797359137953));
    // Digits beyond the milliseconds are kept: .953123456 is 953 ms and 123,456 ns.
    EXPECT_EQ(at("2026-12-15T18:25:37.953123456Z"), epoch(1797359137953) + nanoseconds(123456));
    // The whole text has to fit. A time without a zone is refused rather than read as local, as
    // are month 13, a decimal point without digits and anything after the `Z`.
    for (const char* bad : {"", "2026-12-15", "2026-12-15T18:25:37", "2026-13-15T18:25:37Z",
                            "2026-12-15T18:25:37.Z", "2026-12-15T18:25:37Zjunk", "yesterday"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(at(bad), std::nullopt);
    }
}

// Two terminals run codex in one folder and the daemon holds both rollouts: a guess never names
// the session another terminal has recognised, nor one begun after the other terminal's codex
// started later than this one (that codex is the likelier author).
TEST(CodexGroups, TwoTerminalsInOneFolder) {
    const std::string a = kIdA, b = kIdB;
    const std::vector<std::string> native = {"/usr/lib/node_modules/@openai/codex-linux-x64/vendor/bin/codex"};
    struct Case {
        const char* name;
        std::vector<Rollout> rollouts;
        int peer_started;                  // the other terminal's codex (group 600), from the start
        // Filled in order: the ids other terminals have already recognised, then the process
        // groups of terminals whose session is not yet known.
        transcript::CodexPeers peers;
        std::optional<std::string> id;
    };
    // With the peer started at 10 and `b` begun at 20, both codex processes were running, and the
    // later starter is taken as the author, so nothing is answered. With the peer at -10 this
    // terminal is the later one and gets `a`. Group 601 does not count because it works in
    // `/w/other`.
    const Case cases[] = {
        {"no peers: the newest rollout of the folder", {{b, "/w/app", 20, 21}}, 10, {}, b},
        {"the later terminal prompted first: its rollout is not ours", {{b, "/w/app", 20, 21}}, 10, {{}, {600}}, std::nullopt},
        {"the peer recognised its rollout: not ours", {{b, "/w/app", 20, 21}}, 10, {{b}, {}}, std::nullopt},
        {"ours, begun after the peer recognised its own", {{b, "/w/app", 20, 21}, {a, "/w/app", 30, 31}}, 10, {{b}, {}}, a},
        {"a peer that started before us takes nothing of ours", {{a, "/w/app", 20, 21}}, -10, {{}, {600}}, a},
        {"a peer in another folder takes nothing of ours", {{a, "/w/app", 20, 21}}, 10, {{}, {601}}, a},
    };
    const auto boot = Clock::now() - std::chrono::hours(30);
    const auto start = Clock::now() - std::chrono::minutes(10);
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        TempDir home;
        FakeProc proc(boot);
        // The paths are not kept because no process here holds a rollout open. Each answer is thus
        // a guess from folders and times, the only situation in which the peers matter.
        write_rollouts(home, k.rollouts, start);
        auto peer_start = start + std::chrono::seconds(k.peer_started);
        proc.add(Process{.pid = 500, .parent = 1, .group = 500, .comm = "codex", .argv = native, .cwd = "/w/app", .started = start});
        proc.add(Process{.pid = 600, .parent = 1, .group = 600, .comm = "codex", .argv = native, .cwd = "/w/app", .started = peer_start});
        // All three processes exist in every case, and `peers` alone says which of them count.
        // With no peers, group 600 is ignored although it runs in the same folder.
        proc.add(Process{.pid = 601, .parent = 1, .group = 601, .comm = "codex", .argv = native, .cwd = "/w/other", .started = peer_start});
        AgentEnv env{std::nullopt, home / "codex", std::nullopt};
        auto found = transcript::codex_session_in_group(500, env, proc.root(), k.peers);
        EXPECT_EQ(found, k.id ? std::optional(AgentSession{"codex", *k.id, "/w/app"}) : std::nullopt);
    }
}

// A new conversation of the same codex process (/new): with the daemon holding every rollout,
// the rollout of the same folder begun after the one followed is the new conversation, unless
// another terminal of the app runs codex in that folder and may have begun it; a process that
// holds rollouts itself names the one it began last.
TEST(CodexGroups, ANewConversationOfTheSameProcess) {
    const std::string a = kIdA, b = kIdB, c = kIdC;
    const std::vector<std::string> native = {"/usr/lib/node_modules/@openai/codex-linux-x64/vendor/bin/codex"};
    struct Case {
        const char* name;
        std::vector<Rollout> rollouts;
        bool guessed;                   // else process 500 holds every rollout
        // Here the third list is used as well: the folders in which other terminals run codex with
        // a session already known.
        transcript::CodexPeers peers;
        // Not optional, unlike in the tests above: when no newer rollout can be claimed, the
        // conversation already followed remains the answer.
        std::string id;
    };
    // `a` is the conversation followed, so each case must include it. With `b` begun at 60, naming
    // group 600 or the folder `/w/app` among the peers keeps the answer at `a`, since the other
    // terminal may have begun `b`. Group 601 with `/w/other` does not, and the answer moves to
    // `b`.
    const Case cases[] = {
        {"nothing newer: the same", {{a, "/w/app", 5, 6}}, true, {}, a},
        {"a rollout of the folder begun later", {{a, "/w/app", 5, 6}, {b, "/w/app", 60, 61}}, true, {}, b},
        {"of two begun later, the newer", {{a, "/w/app", 5, 6}, {b, "/w/app", 60, 61}, {c, "/w/app", 90, 91}}, true, {}, c},
        {"one of another folder is not ours", {{a, "/w/app", 5, 6}, {b, "/w/other", 60, 61}}, true, {}, a},
        {"one another terminal has recognised is not ours", {{a, "/w/app", 5, 6}, {b, "/w/app", 60, 61}}, true, {{b}, {}, {}}, a},
        {"another terminal's codex in the folder: it may be its", {{a, "/w/app", 5, 6}, {b, "/w/app", 60, 61}}, true, {{}, {}, {"/w/app"}}, a},
        {"one not yet recognised there: the same", {{a, "/w/app", 5, 6}, {b, "/w/app", 60, 61}}, true, {{}, {600}, {}}, a},
        {"a codex of another folder elsewhere takes nothing", {{a, "/w/app", 5, 6}, {b, "/w/app", 60, 61}}, true, {{}, {601}, {"/w/other"}}, b},
        {"held: the one begun last", {{a, "/w/app", 5, 6}, {b, "/w/app", 60, 61}}, false, {}, b},
        {"held: the one followed alone", {{a, "/w/app", 5, 6}}, false, {}, a},
    };
    const auto boot = Clock::now() - std::chrono::hours(30);
    const auto start = Clock::now() - std::chrono::minutes(10);
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        TempDir home;
        FakeProc proc(boot);
        std::map<std::string, std::string> paths = write_rollouts(home, k.rollouts, start);
        std::vector<std::string> held;
        // The map is sorted by id, so the order of the open files says nothing about which rollout
        // began last.
        for (const auto& [id, path] : paths) held.push_back(path);
        // In a guessed case the process holds nothing, as when the daemon has the files, and the
        // lookup must go by folder and time. Otherwise it holds every rollout of the case.
        proc.add(Process{.pid = 500, .parent = 1, .group = 500, .comm = "codex", .argv = native, .cwd = "/w/app",
                         .started = start, .open_files = k.guessed ? std::vector<std::string>{} : held});
        proc.add(Process{.pid = 600, .parent = 1, .group = 600, .comm = "codex", .argv = native, .cwd = "/w/app", .started = start});
        proc.add(Process{.pid = 601, .parent = 1, .group = 601, .comm = "codex", .argv = native, .cwd = "/w/other", .started = start});
        AgentEnv env{std::nullopt, home / "codex", std::nullopt};
        // The state a caller carries between lookups: the process, the rollout it follows and
        // whether that was a guess.
        pty::AgentOrigin origin{500, paths.at(a), k.guessed};
        AgentSession known{"codex", a, "/w/app"};
        auto now = transcript::codex_find_now(origin, known, env, proc.root(), k.peers);
        // Stops the test here when there is no answer, because the next lines dereference it.
        ASSERT_TRUE(now);
        EXPECT_EQ(now->session, (AgentSession{"codex", k.id, "/w/app"}));
        // The origin has to move along with the session: its path becomes that of the new rollout
        // while the pid and the guessed mark stay. A session paired with the old path would make a
        // following lookup start from the wrong rollout.
        EXPECT_EQ(now->origin, (pty::AgentOrigin{500, paths.at(k.id), k.guessed}));
    }
}
