/*
 * Binds command names to the desktop services: a handler pulls its arguments out by name, makes
 * one service call and turns the outcome into an answer. Success becomes JSON null, or the text
 * itself for a clipboard read, and a failure keeps the service's error code unchanged. Path and
 * text checks are left to the services.
 */
#include "workspace/desktop/commands.h"

#include "workspace/desktop/desktop_services.h"

namespace workspace {

using command::Answer;
using command::Args;
using command::Json;
using command::RunsOn;

namespace {

Answer null_or(const base::Status& status) {
    if (!status) return base::error(status.error());
    return Json(nullptr);
}

}  // namespace

void register_desktop_commands(command::CommandRegistry& registry, const command::ShellHooks& shell) {
    registry.add({"trash_entry", RunsOn::pool, [](const Args& a) -> Answer {
                      std::string path = a.path("path");
                      std::string root = a.path("root");
                      return null_or(trash_entry_blocking(path, root));
                  }});
    registry.add({"open_with_default", RunsOn::pool, [](const Args& a) -> Answer {
                      return null_or(open_with_default_blocking(a.path("path")));
                  }});
    registry.add({"reveal_in_finder", RunsOn::pool, [](const Args& a) -> Answer {
                      return null_or(reveal_in_finder_blocking(a.path("path")));
                  }});
    // Both clipboard handlers capture the hooks by reference, so `shell` must outlive every call
    // made through the registry.
    registry.add({"clipboard_copy", RunsOn::pool, [&shell](const Args& a) -> Answer {
                      return null_or(clipboard_copy(shell, a.text("text")));
                  }});
    registry.add({"clipboard_read", RunsOn::pool, [&shell](const Args&) -> Answer {
                      TRY(std::string text, clipboard_read(shell));
                      return Json(std::move(text));
                  }});
}

}  // namespace workspace
