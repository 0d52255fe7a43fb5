/*
 * Maps the page's terminal commands onto the functions of this unit. A handler reads its arguments
 * by name, calls one of those functions and turns the outcome into a JSON value or an error. The
 * handlers keep a reference to the session registry, not a copy, so that registry must live as
 * long as the commands can be called. Staging a launcher touches no session and captures nothing.
 */
#include "pty/commands.h"

#include "pty/pty.h"

namespace pty {
namespace {

using command::Answer;
using command::Args;
using command::Json;
using command::RunsOn;

// More terminals than anyone keeps open; a longer list is refused rather than walked.
constexpr size_t kMaxBusyIds = 1024;

// A success that carries no value reaches the page as JSON null, and a failure as its error text.
Answer done(const base::Status& status) {
    if (!status) return base::error(status.error());
    return Json(nullptr);
}

}  // namespace

void register_commands(command::CommandRegistry& registry, PtyRegistry& ptys) {
    registry.add({"pty_spawn", RunsOn::main, [&ptys](const Args& a) -> Answer {
                      TermSize size{.cols = a.u16("cols"), .rows = a.u16("rows")};
                      auto cwd = a.opt_path("cwd");
                      auto on_data = a.channel("onData");
                      // On failure the handler returns the error here, so the page only receives
                      // an id that names a registered terminal.
                      TRY(uint32_t id, spawn(ptys, size, cwd, std::move(on_data)));
                      return Json(id);
                  }});
    registry.add({"pty_write", RunsOn::main, [&ptys](const Args& a) -> Answer {
                      uint32_t id = a.u32("id");
                      std::string data = a.text("data");
                      return done(write(ptys, id, data));
                  }});
    registry.add({"pty_resize", RunsOn::main, [&ptys](const Args& a) -> Answer {
                      uint32_t id = a.u32("id");
                      TermSize size{.cols = a.u16("cols"), .rows = a.u16("rows")};
                      return done(resize(ptys, id, size));
                  }});
    registry.add({"pty_busy", RunsOn::main, [&ptys](const Args& a) -> Answer {
                      // Many terminals in one call: an entry for each id, null for one that
                      // names no terminal (it may have just ended).
                      if (auto ids = a.opt_u32s("ids", kMaxBusyIds)) {
                          Json answer = Json::array();
                          // Answers keep the order of the ids, repeats included, so the page can
                          // pair them by position: for [4, 9, 4] with 9 gone and 4 idle the answer
                          // is [false, null, false].
                          for (uint32_t id : *ids) {
                              auto is_busy = busy(ptys, id);
                              answer.push_back(is_busy.ok() ? Json(*is_busy) : Json(nullptr));
                          }
                          return answer;
                      }
                      // The form for a single terminal: here an unknown id is an error, not a
                      // null.
                      uint32_t id = a.u32("id");
                      TRY(bool is_busy, busy(ptys, id));
                      return Json(is_busy);
                  }});
    registry.add({"pty_kill", RunsOn::main, [&ptys](const Args& a) -> Answer {
                      uint32_t id = a.u32("id");
                      // The session leaves the table before the answer, so a second kill of the
                      // same id gets "unknown pty".
                      return done(kill(ptys, id));
                  }});
    registry.add({"pty_stage_launcher", RunsOn::main, [](const Args& a) -> Answer {
                      std::string script = a.text("script");
                      TRY(std::string path, stage_launcher(script));
                      return Json(path);
                  }});
}

}  // namespace pty
