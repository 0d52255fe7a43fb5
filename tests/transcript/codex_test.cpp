// The codex lookups: the session file's first line, and the files a group's leader holds open
// (real child processes holding real files, FIFOs and links).
#include <sys/stat.h>

#include "helpers.h"
#include "transcript/agents.h"

using namespace agents_test;
using transcript::AgentEnv;
using transcript::AgentSession;

namespace {

std::string meta(const std::string& payload) {
    return "{\"timestamp\":\"2025-01-02T10:00:00Z\",\"type\":\"session_meta\",\"payload\":" + payload + "}\n";
}

// Runs `script` in a process leading its own group; the script creates the file named by its
// last argument once it has opened what it holds, and the child is handed over only then.
class Holder {
public:
    Holder(const std::string& script, std::vector<std::string> args) : m_marker(m_dir / "ready") {
        args.push_back(m_marker);
        m_child.emplace(sh(script, args), true);
        EXPECT_TRUE(eventually([&] { return fs::exists(m_marker); }));
    }
    pid_t pid() const { return m_child->pid(); }

private:
    TempDir m_dir;
    std::string m_marker;
    std::optional<Child> m_child;
};

// Holds the files open on descriptors 3, 4, ... (read-write, so a FIFO opens at once).
std::unique_ptr<Holder> holder(const std::vector<std::string>& files) {
    std::string script;
    for (size_t i = 0; i < files.size(); ++i)
        script += "exec " + std::to_string(i + 3) + "<>\"$" + std::to_string(i + 1) + "\"; ";
    script += ": > \"$" + std::to_string(files.size() + 1) + "\"; sleep 600; :";
    return std::make_unique<Holder>(script, files);
}

}  // namespace

TEST(CodexSessions, MetadataLines) {
    const std::string a = kIdA, b = kIdB;
    struct Case {
        const char* name;
        std::string line;
        std::optional<std::string> id;
    };
    const Case cases[] = {
        {"session_id", meta("{\"session_id\":\"" + a + "\",\"id\":\"" + b + "\"}"), a},
        {"id alone", meta("{\"id\":\"" + b + "\"}"), b},
        {"null session_id is not replaced by id", meta("{\"session_id\":null,\"id\":\"" + b + "\"}"),
         std::nullopt},
        {"invalid id", meta("{\"id\":\"" + a + "0\"}"), std::nullopt},
        {"other type", "{\"type\":\"event\",\"payload\":{\"id\":\"" + a + "\"}}", std::nullopt},
        {"no payload", "{\"type\":\"session_meta\"}", std::nullopt},
        {"cut line", meta("{\"id\":\"" + a + "\"}").substr(0, 40), std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(transcript::codex_session_id_from_metadata(c.line), c.id);
    }
}

TEST(CodexSessions, OpenSessionFileOfTheGroupLeader) {
    TempDir home;
    std::string sessions = home / "codex/sessions/2025/01/02";
    std::string file = write(sessions + "/rollout-x-" + kIdA + ".jsonl",
                             meta(std::string("{\"id\":\"") + kIdA + "\"}") + "{\"more\":1}\n");
    AgentEnv env{home.path(), home / "codex", std::nullopt};
    {
        auto codex = holder({file});
        EXPECT_EQ(transcript::codex_session_in_group(codex->pid(), env), (AgentSession{"codex", kIdA, fs::current_path()}));
        // Without CODEX_HOME the home is HOME/.codex, where this file is not.
        EXPECT_EQ(transcript::codex_session_in_group(codex->pid(), {home.path(), std::nullopt, std::nullopt}),
                  std::nullopt);
        EXPECT_EQ(transcript::codex_session_in_group(codex->pid(), {}), std::nullopt);
    }
    // CODEX_HOME reached through a link still matches the real paths the process holds.
    fs::create_symlink(home / "codex", home / "codex-link");
    {
        auto codex = holder({file});
        EXPECT_EQ(transcript::codex_session_in_group(codex->pid(), {std::nullopt, home / "codex-link", std::nullopt}),
                  (AgentSession{"codex", kIdA, fs::current_path()}));
    }
    // The same file outside the sessions folder is not a session file.
    std::string outside = write(home / "codex/elsewhere/rollout-" + kIdA + ".jsonl",
                                meta(std::string("{\"id\":\"") + kIdA + "\"}"));
    {
        auto codex = holder({outside});
        EXPECT_EQ(transcript::codex_session_in_group(codex->pid(), env), std::nullopt);
    }
    // A process of the group below its leader counts too (the npm wrapper leads the group and
    // the native program holds the file); one of another group does not.
    {
        Holder leader("(exec 3<\"$1\"; : > \"$2\"; sleep 600) & sleep 600; :", {file});
        EXPECT_EQ(transcript::codex_session_in_group(leader.pid(), env), (AgentSession{"codex", kIdA, fs::current_path()}));
    }
    {
        auto elsewhere = holder({file});
        Child other({"/bin/sleep", "600"}, true);
        EXPECT_EQ(transcript::codex_session_in_group(other.pid(), env), std::nullopt);
    }
}

TEST(CodexSessions, FilesThatDoNotQualifyArePassedOver) {
    TempDir home;
    std::string sessions = home / "codex/sessions";
    AgentEnv env{std::nullopt, home / "codex", std::nullopt};
    // A FIFO that nobody writes to would block a plain read for ever.
    std::string fifo = sessions + "/rollout-f-" + kIdB + ".jsonl";
    fs::create_directories(sessions);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::string long_first = write(sessions + "/rollout-l-" + kIdB + ".jsonl",
                                   meta("{\"id\":\"" + std::string(kIdB) + "\",\"pad\":\"" +
                                        std::string(70'000, 'p') + "\"}"));
    std::string wrong_ext = write(sessions + "/rollout-" + kIdB + ".json", meta("{\"id\":\"" + std::string(kIdB) + "\"}"));
    std::string good = write(sessions + "/rollout-g-" + kIdC + ".jsonl", meta("{\"session_id\":\"" + std::string(kIdC) + "\"}"));
    auto codex = holder({fifo, long_first, wrong_ext, good});
    EXPECT_EQ(transcript::codex_session_in_group(codex->pid(), env), (AgentSession{"codex", kIdC, fs::current_path()}));
}

TEST(CodexSessions, OpenFilesAreVisitedInOrderWithinTheLimit) {
    TempDir proc;
    std::string fd_dir = proc / "42/fd";
    fs::create_directories(fd_dir);
    for (int fd = 0; fd < 12; ++fd) fs::create_symlink("/file" + std::to_string(fd), fd_dir + "/" + std::to_string(fd));
    std::vector<std::string> seen;
    auto take = [&](std::string_view target) {
        seen.emplace_back(target);
        return true;
    };
    EXPECT_TRUE(procfs::visit_open_files(42, 10, take, proc.path()));
    EXPECT_EQ(seen.size(), 10u);
    seen.clear();
    EXPECT_TRUE(procfs::visit_open_files(42, 100, [&](std::string_view target) {
        seen.emplace_back(target);
        return target != "/file5";
    }, proc.path()));
    EXPECT_EQ(seen.back(), "/file5");
    EXPECT_FALSE(procfs::visit_open_files(43, 10, take, proc.path()));
}
