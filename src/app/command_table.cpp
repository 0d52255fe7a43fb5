/*
 * Holds the fixed list of command names with the thread kind of each, and measures a filled
 * registry against it. Units register first; the completing pass then walks the list once,
 * compares what it finds and plugs the gaps.
 */
#include "app/command_table.h"

#include <array>

namespace app {
namespace {

using enum command::RunsOn;
using command::Answer;
using command::Args;
using command::Command;

// The size is part of the type: one entry too many fails to compile, but one too few leaves a last
// entry with an empty name, so change the number together with the list.
constexpr std::array<CommandSpec, 51> kTable{{
    {"frontend_log", main},
    {"confirm_quit", worker},
    {"relaunch", worker},
    {"sync_theme_menu", main},
    {"sync_lang_menu", main},
    {"pty_spawn", main},
    {"pty_write", main},
    {"pty_resize", main},
    {"pty_busy", main},
    {"pty_kill", main},
    {"pty_stage_launcher", main},
    {"network_agent_reachable", pool},
    {"open_url", pool},
    {"pty_agent_session", pool},
    {"pty_resolve_agent_session", pool},
    {"transcript_read", pool},
    {"read_file", pool},
    {"write_file", pool},
    {"read_preview", pool},
    {"save_leftovers", pool},
    {"list_dir", pool},
    {"canonical_path", pool},
    {"create_entry", pool},
    {"rename_entry", pool},
    {"git_branch", pool},
    {"copy_into", pool},
    {"move_note", pool},
    {"prepare_context_storage", pool},
    {"private_notes_dir", pool},
    {"search_in_files", pool},
    {"list_files_recursive", pool},
    {"watch_workspace", main},
    {"unwatch_workspace", main},
    {"trash_entry", pool},
    {"open_with_default", pool},
    {"reveal_in_finder", pool},
    {"clipboard_copy", pool},
    {"clipboard_read", pool},
    {"session_load", pool},
    {"session_save", pool},
    {"installed_version", pool},
    {"release_notes", pool},
    {"release_notes_history", pool},
    {"release_ship_snapshot", pool},
    {"release_ship_plan", git},
    {"release_set_disposition", git},
    {"release_start_check", git},
    {"release_start_ship", git},
    {"release_resume_ship", worker},
    {"release_latest_run", pool},
    {"release_run_status", main},
}};

}  // namespace

std::span<const CommandSpec> command_table() { return kTable; }

// The walk follows the table, so a registered command whose name is not listed here passes
// unnoticed.
void complete_registry(command::CommandRegistry& registry) {
    for (const CommandSpec& spec : kTable) {
        if (const Command* c = registry.find(spec.name)) {
            // For example, `confirm_quit` is listed as worker; a unit that registered it as main
            // would stop the start here.
            if (c->runs_on != spec.runs_on)
                throw std::logic_error("command runs on the wrong thread: " + std::string(spec.name));
            continue;
        }
        // The placeholder takes the listed thread kind.
        registry.add({std::string(spec.name), spec.runs_on,
                      [](const Args&) -> Answer { return base::error(command::kNotImplemented); }});
    }
}

}  // namespace app
