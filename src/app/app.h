// The assembled back end: the task runtime, the shared state objects (created empty, in the order
// PtyRegistry, WatchState, ReleaseRunRegistry) and the full command table with every unit's
// handlers. The shell creates one App and hands it the page's requests.
#pragma once

#include <string>
#include <string_view>

#include "command/command.h"
#include "command/dispatch.h"
#include "command/runtime.h"
#include "command/shell_hooks.h"
#include "pty/registry.h"
#include "release/runs/registry.h"
#include "watch/watch.h"

namespace app {

// Set by `confirm_quit` and `relaunch` after a passed checkpoint check (or, with
// `discardSession: true`, without one), never cleared.
bool quit_allowed();

class App {
public:
    // The hooks must stay valid for the App's life. Commands only the shell can offer (the bench
    // probes of the automation mode) are registered by the shell into `commands()` before `finish()`.
    explicit App(const command::ShellHooks& hooks);
    ~App();

    command::CommandRegistry& commands() { return m_commands; }
    command::Runtime& runtime() { return m_runtime; }
    pty::PtyRegistry& ptys() { return m_ptys; }
    watch::WatchState& watches() { return m_watches; }
    release::ReleaseRunRegistry& runs() { return m_runs; }

    // Fills the table's remaining names with "not-implemented" handlers and checks it.
    void finish();

private:
    const command::ShellHooks& m_hooks;
    pty::PtyRegistry m_ptys;
    watch::WatchState m_watches;
    release::ReleaseRunRegistry m_runs;
    command::CommandRegistry m_commands;
    command::Runtime m_runtime;
};

// The standard-error line of `frontend_log`: "[kivo:frontend:LEVEL] MESSAGE" and a line break.
std::string frontend_log_line(std::string_view level, std::string_view message);

// Registers the core's own commands: `frontend_log`, `confirm_quit`, `relaunch`, and the menu's
// `sync_theme_menu` and `sync_lang_menu`, which reach the window through the hooks.
void register_core_commands(command::CommandRegistry& registry, const command::ShellHooks& hooks,
                            command::Runtime& runtime, pty::PtyRegistry& ptys);

}  // namespace app
