#pragma once

#include "command/command.h"
#include "pty/registry.h"

namespace transcript {

// pty_agent_session, pty_resolve_agent_session and transcript_read.
void register_commands(command::CommandRegistry& registry, pty::PtyRegistry& ptys);

}  // namespace transcript
