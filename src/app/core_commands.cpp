#include <atomic>
#include <cstdio>
#include <optional>
#include <string>

#include "app/app.h"
#include "state/commands.h"

namespace app {
namespace {

using command::Answer;
using command::Args;
using command::ArgumentError;
using command::Json;
using command::RunsOn;

std::atomic<bool> g_quit_allowed{false};

// One line per call: line breaks inside the message are written as "\n" so that a message can
// never forge a second log line.
std::string one_line(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else
            out += c;
    }
    return out;
}

// `discardSession: true` quits without a checkpoint when the page could not restore the stored
// session (its saving is off, so there is nothing of this run on disk to check). Absent, null
// or false: a checkpoint is required. Only a boolean is accepted.
bool discards_session(const Args& a) {
    try {
        if (!a.opt_text("discardSession")) return false;
    } catch (const ArgumentError&) {
        // Not a string: `boolean` answers the value or its own type error.
    }
    return a.boolean("discardSession");
}

// The part of `confirm_quit` and `relaunch` before their last step: check the checkpoint on the
// blocking pool (unless the session is discarded), then allow quitting and end every terminal.
// Order matters: the flag is set before the terminals end and before the exit is requested.
base::Status check_and_prepare_quit(const Args& a, command::Runtime& runtime, pty::PtyRegistry& ptys) {
    std::optional<std::string> checkpoint = a.opt_text("checkpoint");
    bool discard = discards_session(a);
    // Without a discard a checkpoint is required: `text` gives the argument error of its absence.
    if (!discard && !checkpoint) checkpoint = a.text("checkpoint");
    if (!discard) {
        base::Status verified = [&]() -> base::Status {
            try {
                return runtime.blocking([&] { return state::verify_session_checkpoint(*checkpoint); }).get();
            } catch (const std::exception& e) {
                return base::error(std::string("checkpoint check failed: ") + e.what());
            }
        }();
        if (!verified) return verified;
    }
    g_quit_allowed.store(true);
    ptys.kill_all();
    return {};
}

}  // namespace

bool quit_allowed() { return g_quit_allowed.load(); }

std::string frontend_log_line(std::string_view level, std::string_view message) {
    return "[kivo:frontend:" + one_line(level) + "] " + one_line(message) + "\n";
}

void register_core_commands(command::CommandRegistry& registry, const command::ShellHooks& hooks,
                            command::Runtime& runtime, pty::PtyRegistry& ptys) {
    registry.add({"frontend_log", RunsOn::main, [](const Args& a) -> Answer {
                      std::string level = a.text("level");
                      std::string message = a.text("message");
                      std::string line = frontend_log_line(level, message);
                      std::fwrite(line.data(), 1, line.size(), stderr);
                      std::fflush(stderr);
                      return Json(nullptr);
                  }});
    registry.add({"confirm_quit", RunsOn::worker, [&hooks, &runtime, &ptys](const Args& a) -> Answer {
                      TRY_VOID(check_and_prepare_quit(a, runtime, ptys));
                      hooks.exit(0);
                      return Json(nullptr);
                  }});
    registry.add({"relaunch", RunsOn::worker, [&hooks, &runtime, &ptys](const Args& a) -> Answer {
                      TRY_VOID(check_and_prepare_quit(a, runtime, ptys));
                      hooks.restart();
                      return Json(nullptr);
                  }});
    registry.add({"sync_theme_menu", RunsOn::main, [&hooks](const Args& a) -> Answer {
                      std::string theme = a.text("theme");
                      hooks.sync_theme_menu(theme);
                      return Json(nullptr);
                  }});
    registry.add({"sync_lang_menu", RunsOn::main, [&hooks](const Args& a) -> Answer {
                      std::string lang = a.text("lang");
                      hooks.sync_lang_menu(lang);
                      return Json(nullptr);
                  }});
}

}  // namespace app
