#include <atomic>
#include <cstdio>
#include <string>

#include "lib/app.h"
#include "state/commands.h"

namespace lib {
namespace {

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

// The part of `confirm_quit` and `relaunch` before their last step: check the checkpoint on the
// blocking pool, then allow quitting and end every terminal. Order matters: the flag is set
// before the terminals end and before the exit is requested.
base::Status check_and_prepare_quit(const std::string& checkpoint, Runtime& runtime,
                                    pty::PtyRegistry& ptys) {
    base::Status verified = [&]() -> base::Status {
        try {
            return runtime.blocking([&] { return state::verify_session_checkpoint(checkpoint); }).get();
        } catch (const std::exception& e) {
            return base::error(std::string("checkpoint check failed: ") + e.what());
        }
    }();
    if (!verified) return verified;
    g_quit_allowed.store(true);
    ptys.kill_all();
    return {};
}

}  // namespace

bool quit_allowed() { return g_quit_allowed.load(); }

std::string frontend_log_line(std::string_view level, std::string_view message) {
    return "[kivo:frontend:" + one_line(level) + "] " + one_line(message) + "\n";
}

void register_core_commands(CommandRegistry& registry, const ShellHooks& hooks, Runtime& runtime,
                            pty::PtyRegistry& ptys) {
    registry.add({"frontend_log", RunsOn::main, [](const Args& a) -> Answer {
                      std::string level = a.text("level");
                      std::string message = a.text("message");
                      std::string line = frontend_log_line(level, message);
                      std::fwrite(line.data(), 1, line.size(), stderr);
                      std::fflush(stderr);
                      return Json(nullptr);
                  }});
    registry.add({"confirm_quit", RunsOn::worker, [&hooks, &runtime, &ptys](const Args& a) -> Answer {
                      std::string checkpoint = a.text("checkpoint");
                      TRY_VOID(check_and_prepare_quit(checkpoint, runtime, ptys));
                      hooks.exit(0);
                      return Json(nullptr);
                  }});
    registry.add({"relaunch", RunsOn::worker, [&hooks, &runtime, &ptys](const Args& a) -> Answer {
                      std::string checkpoint = a.text("checkpoint");
                      TRY_VOID(check_and_prepare_quit(checkpoint, runtime, ptys));
                      hooks.restart();
                      return Json(nullptr);
                  }});
}

}  // namespace lib
