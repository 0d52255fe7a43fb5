/*
 * Builds the application's command table: the constructor has each unit register into one
 * registry, sharing the hooks, runtime and terminals among those that need them, and finish() is a
 * separate later step.
 */
#include "lib/app.h"

#include "lib/command_table.h"
#include "lib/file_commands.h"
#include "network/commands.h"
#include "pty/commands.h"
#include "release/commands.h"
#include "state/commands.h"
#include "transcript/commands.h"
#include "watch/commands.h"
#include "workspace/commands.h"

namespace lib {

// 32 blocking threads and 2 workers; the git lane keeps its default of 2.
App::App(const ShellHooks& hooks) : m_hooks(hooks), m_runtime(32, 2) {
    register_core_commands(m_commands, m_hooks, m_runtime, m_ptys);
    register_file_commands(m_commands);
    pty::register_commands(m_commands, m_ptys);
    transcript::register_commands(m_commands, m_ptys);
    network::register_commands(m_commands);
    workspace::register_commands(m_commands, m_hooks);
    watch::register_commands(m_commands, m_watches);
    state::register_commands(m_commands);
    release::register_commands(m_commands, m_runs);
}

App::~App() = default;

void App::finish() { complete_registry(m_commands); }

}  // namespace lib
