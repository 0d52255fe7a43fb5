// Agents recognised in real terminals of the registry: a login bash in a pseudo-terminal runs the
// fake agents of tests/fixtures/agents/bin, typed in as a user would, with their homes in a
// temporary folder.
#include "helpers.h"
#include "transcript/agents.h"
#include "transcript/commands.h"
#include "transcript/transcript.h"

using namespace agents_test;
using pty_test::Terminals;
using transcript::AgentEnv;
using transcript::AgentSession;

namespace {

const std::string kFakes = std::string(KIVO_FIXTURES) + "/agents/bin";

class AgentTerminal : public ::testing::Test {
protected:
    void SetUp() override {
        m_env = transcript::AgentEnv{m_home.path(), m_home / "codex-home", m_home / "grok-home"};
        m_project = m_home / "work/app";
        fs::create_directories(m_project);
        m_shell = m_terminals.spawn({{"cwd", m_project}});
        auto session = pty::get(m_terminals.ptys(), m_shell.id);
        ASSERT_TRUE(session);
        m_session = *session;
        type("export HOME='" + m_home.path() + "' CODEX_HOME='" + *m_env.codex_home + "' GROK_HOME='" +
             *m_env.grok_home + "' PATH='" + kFakes + "':\"$PATH\"");
        m_terminals.ready(m_shell);
    }

    void type(const std::string& line) { m_terminals.write(m_shell.id, line + "\r"); }

    // Starts a fake agent with a live session id and waits until it has written its files.
    void start(const std::string& agent, const std::string& id, const std::string& args = "",
               bool exec = false) {
        type("KIVO_FAKE_ID=" + id + (exec ? " exec " : " ") + agent + (args.empty() ? "" : " " + args));
        ASSERT_TRUE(m_shell.out->wait_for_text("fake " + agent + " up")) << m_shell.out->all();
    }
    // Ends the foreground job and waits for the prompt.
    void interrupt() {
        m_terminals.write(m_shell.id, "\x03");
        ASSERT_TRUE(eventually([&] { 
            auto busy = m_terminals.busy(m_shell.id);
            return busy && !*busy;
        }));
    }
    std::optional<AgentSession> probe() { return transcript::agent_session(*m_session, m_env); }
    std::string claude_transcript(const std::string& id) {
        return write(m_home / (".claude/projects/" + *transcript::claude_project_key(m_project) + "/" + id + ".jsonl"), "{}\n");
    }

    pty_test::EnvScope m_vars{{"SHELL", pty_test::kBash}};
    TempDir m_home;
    AgentEnv m_env;
    std::string m_project;
    Terminals m_terminals;
    Terminals::Spawned m_shell;
    pty::PtySessionPtr m_session;
};

}  // namespace

TEST_F(AgentTerminal, AShellWithoutAnAgentAnswersNull) {
    EXPECT_EQ(probe(), std::nullopt);
    type("sleep 600");
    ASSERT_TRUE(m_terminals.wait_foreground(m_shell.id, "sleep"));
    EXPECT_EQ(probe(), std::nullopt);
    EXPECT_EQ(m_session->probed_pgid.get(), std::nullopt);

    command::CommandRegistry commands;
    transcript::register_commands(commands, m_terminals.ptys());
    auto call = [&](uint32_t id) {
        return commands.find("pty_agent_session")->handler(command::Args("pty_agent_session", {{"id", id}}));
    };
    interrupt();
    auto answer = call(m_shell.id);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_TRUE(answer->is_null());
    auto unknown = call(m_shell.id + 1000);
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error(), "unknown pty " + std::to_string(m_shell.id + 1000));
}

TEST_F(AgentTerminal, ClaudeIsPinnedWhileItRunsAndRememberedAfter) {
    claude_transcript(kIdA);
    // A stale file of a process that is gone names another session.
    pid_t gone;
    { Child dead({"/bin/sleep", "600"}, false); gone = dead.pid(); }
    write(m_home / (".claude/sessions/" + std::to_string(gone) + ".json"),
          std::string("{\"sessionId\":\"") + kIdD + "\",\"cwd\":\"" + m_project + "\"}");

    start("claude", kIdA);
    pid_t group = m_session->foreground_group();
    EXPECT_EQ(probe(), (AgentSession{"claude", kIdA, m_project}));
    EXPECT_EQ(m_session->probed_pgid.get(), group);

    // While pinned the group is not probed again, but the process's own session file is read
    // again: the new conversation /clear starts in the same process is followed at once.
    claude_transcript(kIdB);
    write(m_home / (".claude/sessions/" + std::to_string(group) + ".json"),
          std::string("{\"sessionId\":\"") + kIdB + "\",\"cwd\":\"" + m_project + "\"}");
    EXPECT_EQ(probe(), (AgentSession{"claude", kIdB, m_project}));
    EXPECT_EQ(m_session->probed_pgid.get(), group);
    EXPECT_EQ(m_session->last_agent.get(), (AgentSession{"claude", kIdB, m_project}));

    // Back at the prompt the pin goes, the session stays; another job is probed and finds nothing.
    interrupt();
    EXPECT_EQ(probe(), (AgentSession{"claude", kIdB, m_project}));
    EXPECT_EQ(m_session->probed_pgid.get(), std::nullopt);
    type("sleep 600");
    ASSERT_TRUE(m_terminals.wait_foreground(m_shell.id, "sleep"));
    EXPECT_EQ(probe(), (AgentSession{"claude", kIdB, m_project}));
    EXPECT_EQ(m_session->probed_pgid.get(), std::nullopt);
    interrupt();

    // The next agent in the same terminal is probed afresh and replaces the stored session.
    start("codex", kIdC);
    EXPECT_EQ(probe(), (AgentSession{"codex", kIdC, m_project}));
    interrupt();
    EXPECT_EQ(probe(), (AgentSession{"codex", kIdC, m_project}));
}

// A claude resumed from its command line, then /clear: the new conversation is the session, not
// the one the command line still names.
TEST_F(AgentTerminal, ClaudeResumedThenClearedFollowsTheNewConversation) {
    claude_transcript(kIdA);
    start("claude", kIdA, std::string("--resume ") + kIdA);
    EXPECT_EQ(probe(), (AgentSession{"claude", kIdA, m_project}));
    pid_t group = m_session->foreground_group();
    // Until its first record the new conversation has no transcript: its live id is answered.
    write(m_home / (".claude/sessions/" + std::to_string(group) + ".json"),
          std::string("{\"sessionId\":\"") + kIdD + "\",\"cwd\":\"" + m_project + "\"}");
    EXPECT_EQ(probe(), (AgentSession{"claude", kIdD, m_project}));
    claude_transcript(kIdD);
    EXPECT_EQ(probe(), (AgentSession{"claude", kIdD, m_project}));
}

// `cd sub && claude`: the session names the agent's folder, and its transcript is found there.
TEST_F(AgentTerminal, AnAgentStartedInASubfolderNamesItsOwnFolder) {
    std::string sub = m_project + "/src/sub";
    fs::create_directories(sub);
    write(m_home / (".claude/projects/" + *transcript::claude_project_key(sub) + "/" + kIdA + ".jsonl"), "{\"in\":1}\n");
    type("cd src/sub");
    start("claude", kIdA);
    EXPECT_EQ(probe(), (AgentSession{"claude", kIdA, sub}));
    EXPECT_EQ(read_answer(m_env, "claude", kIdA, sub, std::nullopt)["lines"], command::Json::array({"{\"in\":1}"}));
    EXPECT_EQ(read_answer(m_env, "claude", kIdA, m_project, std::nullopt)["found"], false);
    interrupt();
    start("codex", kIdB);
    EXPECT_EQ(probe(), (AgentSession{"codex", kIdB, sub}));
}

// codex's /new in the same process: the new rollout is the session, though the first one is
// still held open.
TEST_F(AgentTerminal, CodexNewConversationInTheSameProcess) {
    type(std::string("export KIVO_FAKE_NEXT=") + kIdD);
    start("codex", kIdB);
    EXPECT_EQ(probe(), (AgentSession{"codex", kIdB, m_project}));
    pid_t group = m_session->foreground_group();
    ASSERT_EQ(::kill(group, SIGUSR1), 0);
    ASSERT_TRUE(m_shell.out->wait_for_text("fake codex new")) << m_shell.out->all();
    EXPECT_EQ(probe(), (AgentSession{"codex", kIdD, m_project}));
    EXPECT_EQ(m_session->probed_pgid.get(), group);
    EXPECT_EQ(read_answer(m_env, "codex", kIdD, "", std::nullopt)["lines"].size(), 1u);
}

TEST_F(AgentTerminal, AResumedClaudeAnswersTheResumedTranscript) {
    claude_transcript(kIdB);
    start("claude", kIdA, std::string("--resume ") + kIdB);
    EXPECT_EQ(probe(), (AgentSession{"claude", kIdB, m_project}));
}

TEST_F(AgentTerminal, ClaudeWithoutTranscriptAnswersItsLiveId) {
    start("claude", kIdC);
    EXPECT_EQ(probe(), (AgentSession{"claude", kIdC, m_project}));
}

TEST_F(AgentTerminal, AShellReplacedByTheAgentIsProbed) {
    claude_transcript(kIdA);
    start("claude", kIdA, "", true);
    EXPECT_EQ(m_session->foreground_group(), m_shell.pid);
    EXPECT_EQ(probe(), (AgentSession{"claude", kIdA, m_project}));
}

TEST_F(AgentTerminal, CodexHoldingItsSessionFile) {
    start("codex", kIdB);
    EXPECT_EQ(probe(), (AgentSession{"codex", kIdB, m_project}));
    // The file the agent holds is also the transcript the reader finds.
    auto chunk = read_answer(m_env, "codex", kIdB, "", std::nullopt);
    EXPECT_EQ(chunk["found"], true);
    EXPECT_EQ(chunk["lines"].size(), 1u);
}

TEST_F(AgentTerminal, GrokInItsSessionList) {
    // An older entry of a process that is gone stays in the list.
    fs::create_directories(*m_env.grok_home + "/sessions/project/" + kIdA);
    write(*m_env.grok_home + "/active_sessions.json",
          std::string("[{\"session_id\":\"") + kIdA + "\",\"pid\":999999,\"opened_at\":\"9999\"}]");
    start("grok", kIdD);
    EXPECT_EQ(probe(), (AgentSession{"grok", kIdD}));
}
