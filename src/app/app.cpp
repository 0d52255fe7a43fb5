/*
 * Builds the command table once, at construction: each unit adds its handlers to the same
 * registry, and those that need shared state get the App's own members.
 */
#include "app/app.h"

#include "app/command_table.h"
#include "network/commands.h"
#include "pty/commands.h"
#include "release/commands.h"
#include "state/commands.h"
#include "transcript/commands.h"
#include "watch/commands.h"
#include "workspace/commands.h"
#include "workspace/file_commands.h"

namespace app {

App::App(const command::ShellHooks& hooks) : m_hooks(hooks), m_runtime(32, 2, 16) {
    // The core handlers hold references to the runtime and the terminals, so none may be called
    // after the App is gone.
    register_core_commands(m_commands, m_hooks, m_runtime, m_ptys);
    pty::register_commands(m_commands, m_ptys);
    transcript::register_commands(m_commands, m_ptys);
    network::register_commands(m_commands);
    workspace::register_commands(m_commands, m_hooks);
    workspace::register_file_commands(m_commands);
    watch::register_commands(m_commands, m_watches);
    state::register_commands(m_commands);
    release::register_commands(m_commands, m_runs);
}

App::~App() = default;

// A shell command registered after this call would meet the placeholder already added under its
// name.
void App::finish() { complete_registry(m_commands); }

}  // namespace app
