// Writing, the busy test and termination against real shells and real jobs.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <regex>

#include "harness.h"

using namespace pty_test;

namespace {

// Waits for "NAME=<number>" printed by the shell and answers the number.
pid_t printed_pid(const Output& out, const std::string& name) {
    std::regex re(name + "=([0-9]+)\r\n");
    std::smatch m;
    std::string all;
    bool found = eventually([&] {
        all = out.all();
        return std::regex_search(all, m, re);
    });
    return found ? std::stoi(m[1]) : -1;
}

// Orphaned grandchildren (the killed jobs) come to this process while it lives, so the test
// can see that they ended and reap them itself.
class Subreaper {
public:
    Subreaper() { ::prctl(PR_SET_CHILD_SUBREAPER, 1); }
    ~Subreaper() { ::prctl(PR_SET_CHILD_SUBREAPER, 0); }
};

bool ended(pid_t pid) {
    char state = process_state(pid);
    if (state == 'Z') ::waitpid(pid, nullptr, WNOHANG);
    return state == 0 || state == 'Z';
}

}  // namespace

TEST(PtyControl, BusyFollowsTheForegroundJob) {
    for (const char* shell : {kBash, kZsh}) {
        SCOPED_TRACE(shell);
        EnvScope env({{"SHELL", shell}});
        Terminals t;
        auto s = t.spawn();
        EXPECT_EQ(*t.busy(s.id), false);
        t.write(s.id, "sleep 30\r");
        ASSERT_TRUE(t.wait_foreground(s.id, "sleep"));
        EXPECT_EQ(*t.busy(s.id), true);
        t.write(s.id, "\x03");
        EXPECT_TRUE(eventually([&] { return !*t.busy(s.id); }));
        t.ready(s);
        EXPECT_EQ(*t.busy(s.id), false);
        // The shell replaced by another program holds the terminal itself, yet it is busy.
        t.write(s.id, "exec sleep 30\r");
        EXPECT_TRUE(eventually([&] { return *t.busy(s.id); }));
        EXPECT_EQ(t.ptys().size(), 1u);
    }
}

TEST(PtyControl, BusyAnswersManyTerminalsInOneCall) {
    EnvScope env({{"SHELL", kBash}});
    Terminals t;
    auto idle = t.spawn();
    auto working = t.spawn();
    t.write(working.id, "sleep 30\r");
    ASSERT_TRUE(t.wait_foreground(working.id, "sleep"));
    // In the order asked, repeats kept; an id of no terminal answers null, not an error.
    auto answer = t.call("pty_busy", {{"ids", {working.id, idle.id, 999, working.id}}});
    ASSERT_TRUE(answer.ok()) << answer.error();
    EXPECT_EQ(*answer, Json::parse("[true,false,null,true]"));
    answer = t.call("pty_busy", {{"ids", Json::array()}});
    ASSERT_TRUE(answer.ok()) << answer.error();
    EXPECT_EQ(*answer, Json::array());
    // The single form still answers as before.
    EXPECT_EQ(*t.busy(working.id), true);

    struct Case {
        std::string_view name;
        Json ids;
        std::string_view error;  // a part of it
    };
    const Case cases[] = {
        {"not an array", "1", "key \"ids\": expected an array of integers"},
        {"a negative id", {idle.id, -1}, "key \"ids\": expected an array of integers"},
        {"a fraction", {1.5}, "key \"ids\": expected an array of integers"},
        {"too many", Json(std::vector<int>(1025, 1)), "key \"ids\": more than 1024 items"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = t.call("pty_busy", {{"ids", c.ids}});
        ASSERT_FALSE(r.ok()) << r->dump();
        EXPECT_NE(r.error().find(c.error), std::string::npos) << r.error();
    }
}

TEST(PtyControl, ProcessNameRule) {
    struct Case {
        const char* process;
        const char* shell;
        bool replaced;
    };
    const Case cases[] = {
        {"zsh", "zsh", false},
        {"ZSH", "zsh", false},           // ASCII case folded
        {"bash", "bash-5.2", false},     // a prefix of the other is the same program
        {"zsh", "", true},               // nothing to compare
        {"", "zsh", true},
        {"claude", "zsh", true},
        {"node", "bash", true},
        {"verylongname-ab", "verylongname-abcdef", false},  // only 15 bytes count
        {"verylongname-xy", "verylongname-abcdef", true},
        {"zs\xff", "zsh", true},         // invalid UTF-8 compares as U+FFFD
        {"\xc3", "\xc3\xa9", true},      // a cut character is no longer the same
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.process + std::string(" / ") + c.shell);
        EXPECT_EQ(pty::process_name_differs(c.process, c.shell), c.replaced);
    }
    EXPECT_FALSE(pty::shell_replaced(::getpid(), "test_pty"));
    EXPECT_TRUE(pty::shell_replaced(::getpid(), "zsh"));
    EXPECT_FALSE(pty::shell_replaced(0, "zsh"));  // no such process: not replaced
}

TEST(PtyControl, WriteIsExactAndNeverBlocksTheCaller) {
    EnvScope env({{"SHELL", kBash}});
    Terminals t;
    auto s = t.spawn();
    EXPECT_TRUE(t.call("pty_write", {{"id", s.id}, {"data", ""}}).ok());
    auto unknown = t.call("pty_write", {{"id", 4711}, {"data", "x"}});
    ASSERT_FALSE(unknown.ok());
    EXPECT_EQ(unknown.error(), "unknown pty 4711");

    // Far more than the terminal buffers, in three writes, to a program that reads it slowly
    // after a while: all of it arrives, in order.
    std::string file = Folders::get().root + "/typed.bin";
    t.write(s.id, "stty raw -echo; echo RAW\"\"OK; sleep 0.5; head -c 300000 > " + file +
                      "; stty sane; echo DONE\"\"OK\r");
    ASSERT_TRUE(s.out->wait_for_text("RAWOK"));
    std::string data;
    for (int i = 0; i < 300000; ++i) data += static_cast<char>('a' + (i * 7 + i / 26) % 26);
    t.write(s.id, data.substr(0, 100000));
    t.write(s.id, data.substr(100000, 150000));
    t.write(s.id, data.substr(250000));
    ASSERT_TRUE(s.out->wait_for_text("DONEOK", 30s));
    EXPECT_TRUE(read_file(file) == data);

    // A job that never reads: the writes still return, and the terminal can be killed.
    t.write(s.id, "sleep 300\r");
    ASSERT_TRUE(t.wait_foreground(s.id, "sleep"));
    t.write(s.id, std::string(1u << 20, 'x'));
    t.write(s.id, "more");
    EXPECT_TRUE(t.call("pty_kill", {{"id", s.id}}).ok());
    EXPECT_TRUE(eventually([&] { return !process_exists(s.pid); }));
}

TEST(PtyControl, KillEndsStubbornJobsAndReapsTheShell) {
    struct Case {
        const char* name;
        const char* shell;
        std::string line;  // prints JOB=<pid of the foreground job>
    };
    const Case cases[] = {
        {"plain job", kBash, "sh -c 'echo JOB=$$; exec sleep 300'\r"},
        {"job ignores HUP and TERM", kBash, "sh -c 'trap \"\" HUP TERM; echo JOB=$$; exec sleep 300'\r"},
        {"zsh, job ignores HUP and TERM", kZsh, "sh -c 'trap \"\" HUP TERM; echo JOB=$$; exec sleep 300'\r"},
        {"shell ignores HUP too", kBash, "trap '' HUP; sh -c 'trap \"\" HUP TERM; echo JOB=$$; exec sleep 300'\r"},
        {"shell replaced by the job", kBash, "exec sh -c 'trap \"\" HUP TERM; echo JOB=$$; exec sleep 300'\r"},
    };
    Subreaper subreaper;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EnvScope env({{"SHELL", c.shell}});
        Terminals t;
        auto s = t.spawn();
        t.write(s.id, c.line);
        pid_t job = printed_pid(*s.out, "JOB");
        ASSERT_GT(job, 0) << s.out->all();
        ASSERT_TRUE(eventually([&] { return *t.busy(s.id); }));

        ASSERT_TRUE(t.call("pty_kill", {{"id", s.id}}).ok());
        EXPECT_TRUE(eventually([&] { return !process_exists(s.pid); }));  // reaped, no zombie
        EXPECT_TRUE(eventually([&] { return ended(job); }));
        EXPECT_TRUE(s.out->wait_for_end());
        EXPECT_EQ(s.out->ends(), 1);
        auto again = t.call("pty_kill", {{"id", s.id}});
        ASSERT_FALSE(again.ok());
        EXPECT_EQ(again.error(), "unknown pty " + std::to_string(s.id));
    }
}

TEST(PtyControl, KillAllEndsEveryTerminal) {
    Subreaper subreaper;
    Terminals t;
    t.ptys().kill_all();  // nothing registered: returns at once
    EXPECT_EQ(t.ptys().size(), 0u);

    std::vector<Terminals::Spawned> spawned;
    std::vector<pid_t> jobs;
    for (const char* shell : {kBash, kZsh, kBash, kZsh}) {
        EnvScope env({{"SHELL", shell}});
        spawned.push_back(t.spawn());
    }
    t.write(spawned[2].id, "sh -c 'trap \"\" HUP TERM; echo JOB=$$; exec sleep 300'\r");
    t.write(spawned[3].id, "sleep 300 & echo JOB=$!\r");  // a background job
    jobs.push_back(printed_pid(*spawned[2].out, "JOB"));
    jobs.push_back(printed_pid(*spawned[3].out, "JOB"));
    ASSERT_TRUE(eventually([&] { return *t.busy(spawned[2].id); }));
    ASSERT_EQ(t.ptys().size(), 4u);

    t.ptys().kill_all();
    EXPECT_EQ(t.ptys().size(), 0u);
    for (const auto& s : spawned) {
        SCOPED_TRACE(s.id);
        EXPECT_FALSE(process_exists(s.pid));
        EXPECT_FALSE(t.busy(s.id).ok());
    }
    EXPECT_TRUE(eventually([&] { return ended(jobs[0]); }));
    // The background job got the shell's hang-up; once it has gone, the output ends.
    EXPECT_TRUE(eventually([&] { return ended(jobs[1]); }));
    for (const auto& s : spawned) {
        EXPECT_TRUE(s.out->wait_for_end());
        EXPECT_EQ(s.out->ends(), 1);
    }
}

// The signals, sleeps and waits of a termination never run on the thread that asked for it (for
// the page's commands that is the main thread): the command answers once the terminal has left
// the registry, and the termination ends its processes afterwards, elsewhere.
TEST(PtyControl, KillAndNewPageEndTerminalsOffTheCallingThread) {
    Subreaper subreaper;
    std::mutex mutex;
    std::vector<std::function<void()>> held;
    auto run_held = [&] {
        std::vector<std::function<void()>> tasks;
        {
            std::lock_guard lock(mutex);
            tasks.swap(held);
        }
        for (auto& task : tasks) task();
        return tasks.size();
    };
    Terminals t([&](std::function<void()> task) {
        std::lock_guard lock(mutex);
        held.push_back(std::move(task));
    });
    EnvScope env({{"SHELL", kBash}});
    auto a = t.spawn();
    auto b = t.spawn();
    auto c = t.spawn();
    t.write(a.id, "sh -c 'trap \"\" HUP TERM; echo JOB=$$; exec sleep 300'\r");
    pid_t job = printed_pid(*a.out, "JOB");
    ASSERT_GT(job, 0);

    ASSERT_TRUE(t.call("pty_kill", {{"id", a.id}}).ok());
    auto gone = t.call("pty_write", {{"id", a.id}, {"data", "x"}});
    ASSERT_FALSE(gone.ok());
    EXPECT_EQ(gone.error(), "unknown pty " + std::to_string(a.id));
    EXPECT_TRUE(process_exists(a.pid));  // nothing was signalled on this thread
    EXPECT_FALSE(ended(job));
    EXPECT_EQ(run_held(), 1u);
    EXPECT_FALSE(process_exists(a.pid));
    EXPECT_TRUE(eventually([&] { return ended(job); }));

    // A new page: every terminal of the old one leaves the registry at once and ends elsewhere.
    EXPECT_EQ(t.ptys().end_all(), 2u);
    EXPECT_EQ(t.ptys().size(), 0u);
    EXPECT_TRUE(process_exists(b.pid));
    EXPECT_EQ(run_held(), 1u);  // one after the other, as at quit
    EXPECT_FALSE(process_exists(b.pid));
    EXPECT_FALSE(process_exists(c.pid));
    EXPECT_TRUE(b.out->wait_for_end());
    EXPECT_TRUE(c.out->wait_for_end());
}
