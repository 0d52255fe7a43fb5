// Spawning real login shells (bash and zsh) in real pseudo-terminals.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>

#include <filesystem>

#include "harness.h"
#include "platform/procfs.h"

using namespace pty_test;
namespace fs = std::filesystem;

namespace {

std::map<std::string, std::string> environment_of(pid_t pid) {
    std::string raw = read_file("/proc/" + std::to_string(pid) + "/environ");
    std::map<std::string, std::string> env;
    size_t start = 0;
    while (start < raw.size()) {
        size_t end = raw.find('\0', start);
        if (end == std::string::npos) end = raw.size();
        std::string kv = raw.substr(start, end - start);
        size_t eq = kv.find('=');
        if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
        start = end + 1;
    }
    return env;
}

std::vector<std::string> stat_fields(pid_t pid) {
    std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    std::vector<std::string> fields;
    size_t close = stat.rfind(')');
    if (close == std::string::npos) return fields;  // gone meanwhile
    std::istringstream rest(stat.substr(close + 1));
    for (std::string f; rest >> f;) fields.push_back(f);
    return fields;  // [0] state, [1] ppid, [2] pgrp, [3] session, [4] tty_nr, [5] tpgid
}

std::string cwd_of(pid_t pid) {
    return fs::read_symlink("/proc/" + std::to_string(pid) + "/cwd").string();
}

const char* const kHeader = "# Vygenerováno Kivem — nesahat, přepisuje se při startu.\n";

std::map<std::string, std::string> expected_wrapper_files() {
    auto sourcing = [](const std::string& name) {
        return std::string(kHeader) + "[ -f \"${KIVO_USER_ZDOTDIR:-$HOME}/" + name +
               "\" ] && . \"${KIVO_USER_ZDOTDIR:-$HOME}/" + name + "\"\n";
    };
    return {
        {".zshenv", sourcing(".zshenv")},
        {".zprofile", sourcing(".zprofile")},
        {".zlogin", sourcing(".zlogin")},
        {".zshrc", std::string(kHeader) +
                       "ZDOTDIR=\"${KIVO_USER_ZDOTDIR:-$HOME}\"\n"
                       "[ -f \"$ZDOTDIR/.zshrc\" ] && . \"$ZDOTDIR/.zshrc\"\n"
                       "# vložený text nezvýrazňovat inverzně (zsh má paste:standout)\n"
                       "zle_highlight=(paste:none)\n"},
    };
}

std::string zsh_dir() { return Folders::get().app_data + "/zsh"; }

}  // namespace

TEST(PtySpawn, ClampsTheSizeAndResizes) {
    struct Case {
        const char* shell;
        int cols, rows;
        const char* size;
    };
    const Case cases[] = {
        {kBash, 0, 0, "2 20"},     {kZsh, 0, 0, "2 20"},      {kBash, 19, 1, "2 20"},
        {kBash, 80, 24, "24 80"},  {kZsh, 80, 24, "24 80"},   {kZsh, 20, 2, "2 20"},
        {kBash, 300, 100, "100 300"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.shell) + " " + std::to_string(c.cols) + "x" + std::to_string(c.rows));
        EnvScope env({{"SHELL", c.shell}});
        Terminals t;
        auto s = t.spawn({{"cols", c.cols}, {"rows", c.rows}}, false);
        t.write(s.id, "echo SIZE\"=\"$(stty size)\r");
        EXPECT_TRUE(s.out->wait_for_text(std::string("SIZE=") + c.size + "\r\n")) << s.out->all();
    }
}

TEST(PtySpawn, ResizeTakesEffectAndIgnoresSizesBelowTheFloor) {
    EnvScope env({{"SHELL", kBash}});
    Terminals t;
    auto s = t.spawn();
    ASSERT_TRUE(t.call("pty_resize", {{"id", s.id}, {"cols", 100}, {"rows", 30}}).ok());
    t.write(s.id, "echo A\"=\"$(stty size)\r");
    EXPECT_TRUE(s.out->wait_for_text("A=30 100\r\n")) << s.out->all();
    // Below 20 x 2 nothing happens, whatever the id.
    EXPECT_TRUE(t.call("pty_resize", {{"id", s.id}, {"cols", 19}, {"rows", 40}}).ok());
    EXPECT_TRUE(t.call("pty_resize", {{"id", s.id}, {"cols", 90}, {"rows", 1}}).ok());
    EXPECT_TRUE(t.call("pty_resize", {{"id", 999}, {"cols", 19}, {"rows", 1}}).ok());
    t.write(s.id, "echo B\"=\"$(stty size)\r");
    EXPECT_TRUE(s.out->wait_for_text("B=30 100\r\n")) << s.out->all();
    auto unknown = t.call("pty_resize", {{"id", 999}, {"cols", 20}, {"rows", 2}});
    ASSERT_FALSE(unknown.ok());
    EXPECT_EQ(unknown.error(), "unknown pty 999");
}

TEST(PtySpawn, BuildsTheEnvironment) {
    struct Case {
        const char* name;
        std::optional<std::string> inherited;
        std::optional<std::string> in_shell;  // none: must be gone
    };
    const Case cases[] = {
        {"CLAUDECODE", "1", std::nullopt},
        {"CLAUDE", "x", std::nullopt},  // the prefix alone counts too
        {"CLAUDE_CODE_ENTRYPOINT", "cli", std::nullopt},
        {"MY_CLAUDE_HOME", "/keep", "/keep"},
        {"Claude_x", "keep", "keep"},  // upper case only
        {"CLAUD", "keep", "keep"},
        {"KIVO_TEST_KEEP", "yes", "yes"},
        {"TERM", "dumb", "xterm-256color"},
        {"COLORTERM", std::nullopt, "truecolor"},
    };
    for (const char* shell : {kBash, kZsh}) {
        SCOPED_TRACE(shell);
        EnvScope env({{"SHELL", shell}, {"ZDOTDIR", std::nullopt}});
        for (const Case& c : cases) env.set(c.name, c.inherited);
        Terminals t;
        auto s = t.spawn({}, false);
        auto shell_env = environment_of(s.pid);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            auto it = shell_env.find(c.name);
            if (c.in_shell) {
                ASSERT_NE(it, shell_env.end());
                EXPECT_EQ(it->second, *c.in_shell);
            } else {
                EXPECT_EQ(it, shell_env.end());
            }
        }
        EXPECT_EQ(procfs::cmdline(s.pid), (std::vector<std::string>{shell, "-l"}));
        bool is_zsh = std::string(shell) == kZsh;
        EXPECT_EQ(shell_env.count("ZDOTDIR"), is_zsh ? 1u : 0u);
        EXPECT_EQ(shell_env.count("KIVO_USER_ZDOTDIR"), is_zsh ? 1u : 0u);
        if (is_zsh) {
            EXPECT_EQ(shell_env["ZDOTDIR"], zsh_dir());
            EXPECT_EQ(shell_env["KIVO_USER_ZDOTDIR"], Folders::get().home);
        }
    }
}

TEST(PtySpawn, ZshWrapperFilesAreWrittenExactlyAndRestoredAfterAnEdit) {
    EnvScope env({{"SHELL", kZsh}, {"ZDOTDIR", std::nullopt}});
    Terminals t;
    t.spawn();
    auto check = [] {
        EXPECT_EQ(mode_of(zsh_dir()), 0700u);
        for (const auto& [name, text] : expected_wrapper_files()) {
            SCOPED_TRACE(name);
            EXPECT_EQ(read_file(zsh_dir() + "/" + name), text);
            EXPECT_EQ(mode_of(zsh_dir() + "/" + name), 0600u);
        }
    };
    check();
    { std::ofstream(zsh_dir() + "/.zshrc", std::ios::trunc) << "echo hand edit\n"; }
    ::chmod((zsh_dir() + "/.zshrc").c_str(), 0644);
    ::chmod((zsh_dir() + "/.zlogin").c_str(), 0666);
    ::chmod(zsh_dir().c_str(), 0755);
    t.spawn();
    check();
}

TEST(PtySpawn, ZshWrapperRunsTheUsersOwnFiles) {
    struct Case {
        const char* name;
        bool user_zdotdir;  // ZDOTDIR set in the app's environment
    };
    for (Case c : {Case{"home", false}, Case{"zdotdir", true}}) {
        SCOPED_TRACE(c.name);
        std::string user_dir = Folders::get().root + "/user-" + c.name;
        fs::create_directories(user_dir);
        EnvScope env({{"SHELL", kZsh}, {"HOME", user_dir}});
        if (c.user_zdotdir) {
            std::string zdotdir = user_dir + "/zdot";
            fs::create_directories(zdotdir);
            env.set("ZDOTDIR", zdotdir);
            user_dir = zdotdir;
        } else {
            env.set("ZDOTDIR", std::nullopt);
        }
        std::ofstream(user_dir + "/.zshenv") << "USER_ENV=env-ran\n";
        std::ofstream(user_dir + "/.zshrc") << "USER_RC=rc-ran\n";
        Terminals t;
        auto s = t.spawn();
        EXPECT_EQ(environment_of(s.pid)["KIVO_USER_ZDOTDIR"], user_dir);
        t.write(s.id, "echo V\"=\"$USER_ENV,$USER_RC,$ZDOTDIR,$zle_highlight\r");
        EXPECT_TRUE(s.out->wait_for_text("V=env-ran,rc-ran," + user_dir + ",paste:none\r\n"))
            << s.out->all();
    }
}

TEST(PtySpawn, BashLeavesTheZshFolderAlone) {
    EnvScope env({{"SHELL", kBash}, {"ZDOTDIR", std::nullopt}});
    fs::remove_all(zsh_dir());
    Terminals t;
    t.spawn();
    EXPECT_FALSE(fs::exists(zsh_dir()));
}

TEST(PtySpawn, WorkingFolderFallsBackToHome) {
    const std::string& root = Folders::get().root;
    fs::create_directories(root + "/work dir");
    std::ofstream(root + "/a-file") << "x";
    struct Case {
        const char* name;
        std::optional<std::string> cwd;
        std::string expected;
    };
    const Case cases[] = {
        {"folder", root + "/work dir", root + "/work dir"},
        {"file", root + "/a-file", Folders::get().home},
        {"missing", root + "/nowhere", Folders::get().home},
        {"absent", std::nullopt, Folders::get().home},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EnvScope env({{"SHELL", kBash}});
        Terminals t;
        Json args = Json::object();
        if (c.cwd) args["cwd"] = *c.cwd;
        auto s = t.spawn(args, false);
        EXPECT_EQ(cwd_of(s.pid), c.expected);
    }
    // Without HOME the shell starts where the application runs.
    EnvScope env({{"SHELL", kBash}, {"HOME", std::nullopt}});
    Terminals t;
    auto s = t.spawn({{"cwd", root + "/nowhere"}}, false);
    EXPECT_EQ(cwd_of(s.pid), fs::current_path().string());
}

TEST(PtySpawn, ShellIsASessionLeaderWithTheTerminalAndNothingInherited) {
    // A descriptor leaked without close-on-exec, an ignored and a blocked signal: none may reach
    // the shell or what it runs.
    std::string leaked_path = Folders::get().root + "/leaked-descriptor";
    int leaked = ::open(leaked_path.c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(leaked, 0);
    struct sigaction ignore {}, old_usr1 {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGUSR1, &ignore, &old_usr1);
    sigset_t block, old_mask;
    sigemptyset(&block);
    sigaddset(&block, SIGUSR2);
    ::pthread_sigmask(SIG_BLOCK, &block, &old_mask);

    for (const char* shell : {kBash, kZsh}) {
        SCOPED_TRACE(shell);
        EnvScope env({{"SHELL", shell}});
        Terminals t;
        auto s = t.spawn();
        auto f = stat_fields(s.pid);
        ASSERT_GE(f.size(), 6u);
        EXPECT_EQ(f[2], std::to_string(s.pid));  // process group
        EXPECT_EQ(f[3], std::to_string(s.pid));  // session
        // The controlling terminal is the slave of this session's master.
        auto session = pty::get(t.ptys(), s.id);
        ASSERT_TRUE(session.ok());
        char slave[128];
        ASSERT_EQ(::ptsname_r((*session)->master_fd(), slave, sizeof slave), 0);
        struct stat tty;
        ASSERT_EQ(::stat(slave, &tty), 0);
        EXPECT_EQ(f[4], std::to_string(tty.st_rdev));
        EXPECT_EQ(f[5], std::to_string(s.pid));  // the shell holds the foreground
        auto files = procfs::open_files(s.pid);
        ASSERT_TRUE(files);
        for (const auto& target : *files) EXPECT_NE(target, leaked_path);
        EXPECT_GE(std::count(files->begin(), files->end(), std::string(slave)), 3);  // 0, 1, 2

        // A child of the shell shows the masks the shell was started with.
        t.write(s.id, "grep -E '^Sig(Ign|Blk)' /proc/self/status | tr '\\n' ' '; echo M\"=\"done\r");
        ASSERT_TRUE(s.out->wait_for_text("M=done")) << s.out->all();
        std::string all = s.out->all();
        auto mask = [&](const std::string& key) {
            size_t at = all.rfind(key + ":\t");
            return at == std::string::npos ? ~0ull : std::stoull(all.substr(at + key.size() + 2), nullptr, 16);
        };
        EXPECT_EQ(mask("SigIgn") & (1ull << (SIGUSR1 - 1)), 0u);
        EXPECT_EQ(mask("SigBlk") & (1ull << (SIGUSR2 - 1)), 0u);
    }
    ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
    ::sigaction(SIGUSR1, &old_usr1, nullptr);
    ::close(leaked);
}

TEST(PtySpawn, FailedSpawnLeavesNothingAndUsesNoId) {
    Folders::get();
    std::string not_a_program = Folders::get().root + "/plain.txt";
    std::ofstream(not_a_program) << "not a program";
    ::chmod(not_a_program.c_str(), 0755);  // executable, but exec refuses it: no format
    struct Case {
        const char* name;
        std::string shell;
        std::string error;
    };
    const Case cases[] = {
        {"missing", "/nonexistent/bin/zsh", "No such file or directory (os error 2)"},
        {"empty", "", "No such file or directory (os error 2)"},
        {"folder", Folders::get().root, "Permission denied (os error 13)"},
        {"no format", not_a_program, "Exec format error (os error 8)"},
    };
    EnvScope outer({{"SHELL", kBash}});
    Terminals t;
    auto first = t.spawn({}, false);
    EXPECT_EQ(first.id, 0u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EnvScope env({{"SHELL", c.shell}});
        auto r = t.call("pty_spawn", {{"cols", 80}, {"rows", 24}, {"onData", {{"__kivoChannel", 77}}}});
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), c.error);
        EXPECT_EQ(t.ptys().size(), 1u);
    }
    auto next = t.spawn({}, false);
    EXPECT_EQ(next.id, 1u);
    ASSERT_TRUE(t.call("pty_kill", {{"id", 0}}).ok());
    auto third = t.spawn({}, false);
    EXPECT_EQ(third.id, 2u);  // never reused
    // No child of ours is left over from the failed starts.
    EXPECT_TRUE(eventually([] {
        for (const auto& e : fs::directory_iterator("/proc")) {
            std::string name = e.path().filename();
            if (name.find_first_not_of("0123456789") != std::string::npos) continue;
            auto f = stat_fields(std::stoi(name));
            if (f.size() > 1 && f[0] == "Z" && f[1] == std::to_string(::getpid())) return false;
        }
        return true;
    }));
}

TEST(PtySpawn, ShellFromTheEnvironment) {
    struct Case {
        const char* name;
        std::optional<std::string> shell;
        std::string program;
    };
    const Case cases[] = {
        {"bash", kBash, kBash},
        {"unset", std::nullopt, "/bin/zsh"},
        {"not utf-8", std::string("/bin/ba\xffsh"), "/bin/zsh"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EnvScope env({{"SHELL", c.shell}});
        Terminals t;
        auto s = t.spawn({}, false);
        auto args = procfs::cmdline(s.pid);
        ASSERT_TRUE(args && !args->empty());
        EXPECT_EQ((*args)[0], c.program);
        auto session = pty::get(t.ptys(), s.id);
        ASSERT_TRUE(session.ok());
        EXPECT_EQ((*session)->shell_name(), c.program.substr(c.program.rfind('/') + 1));
    }
}
