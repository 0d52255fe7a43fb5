#include "transcript/commands.h"

#include "pty/registry.h"
#include "transcript/agents.h"
#include "transcript/transcript.h"

namespace transcript {
namespace {

using command::Answer;
using command::Args;
using command::RunsOn;

}  // namespace

void register_commands(command::CommandRegistry& registry, pty::PtyRegistry& ptys) {
    registry.add({"pty_agent_session", RunsOn::pool, [&ptys](const Args& a) -> Answer {
                      uint32_t id = a.u32("id");
                      // The session stays alive for the whole probe, even if the terminal is
                      // killed meanwhile.
                      TRY(pty::PtySessionPtr terminal, pty::get(ptys, id));
                      return agent_session_json(
                          agent_session(*terminal, agent_env_from_process(), codex_peers(ptys, *terminal)),
                          terminal->start_folder);
                  }});
    registry.add({"pty_resolve_agent_session", RunsOn::pool, [](const Args& a) -> Answer {
                      std::string agent = a.text("agent");
                      std::string session_id = a.text("sessionId");
                      std::string cwd = a.path("cwd");
                      AgentEnv env = agent_env_from_process();
                      // Without HOME no saved session is confirmed, whatever GROK_HOME says.
                      if (!env.home) return command::Json(nullptr);
                      return agent_session_json(resolve_saved_agent_session(
                          claude_home(env), grok_home(env), agent, session_id, cwd));
                  }});
    // Its answer can hold 768 KiB of lines: written as text at once, not built as a value first.
    registry.add({"transcript_read", RunsOn::pool, nullptr, [](const Args& a) -> base::Result<std::string> {
                      std::string agent = a.text("agent");
                      std::string session_id = a.text("sessionId");
                      std::string cwd = a.path("cwd");
                      ReadRequest request{a.opt_u64("offset"), a.opt_path("path"), a.opt_u64("before")};
                      return read_transcript(agent_env_from_process(), agent, session_id, cwd, request);
                  }});
}

}  // namespace transcript
