#include "release/commands.h"

#include "release/disposition.h"
#include "release/plan.h"

namespace release {
namespace {

// The records keep their fields in a fixed order; the bridge's JSON type takes them as they are.
template <class T>
lib::Answer answer(base::Result<T> result) {
    if (!result) return std::move(result).take_error();
    return lib::Json(to_json(*result));
}

}  // namespace

void register_commands(lib::CommandRegistry& registry, ReleaseRunRegistry&) {
    using lib::Args;
    using lib::RunsOn;
    registry.add({"release_ship_snapshot", RunsOn::pool,
                  [](const Args& a) { return answer(ship_snapshot(a.path("root"))); }});
    registry.add({"release_ship_plan", RunsOn::pool,
                  [](const Args& a) { return answer(inspect_project(a.path("root"))); }});
    registry.add({"release_set_disposition", RunsOn::pool, [](const Args& a) -> lib::Answer {
                      std::string root = a.path("root");
                      std::string identity = a.text("identity");
                      std::string disposition = a.text("disposition");
                      auto changed = set_inbox_disposition(root, identity, disposition);
                      if (!changed) return std::move(changed).take_error();
                      return answer(inspect_project(root));
                  }});
}

}  // namespace release
