#include "release/commands.h"

#include "release/disposition.h"
#include "release/plan.h"
#include "release/plan_flights.h"
#include "release/runs/queries.h"
#include "release/runs/start.h"

namespace release {
namespace {

// The records keep their fields in a fixed order; the bridge's JSON type takes them as they are.
template <class T>
command::Answer answer(base::Result<T> result) {
    if (!result) return std::move(result).take_error();
    return command::Json(to_json(*result));
}

command::Answer answer(base::Result<std::optional<ReleaseRunStatus>> result) {
    if (!result) return std::move(result).take_error();
    if (!*result) return command::Json(nullptr);
    return command::Json(to_json(**result));
}

}  // namespace

void register_commands(command::CommandRegistry& registry, ReleaseRunRegistry& runs) {
    using command::Args;
    using command::RunsOn;
    registry.add({"release_ship_snapshot", RunsOn::pool,
                  [](const Args& a) { return answer(ship_snapshot(a.path("root"))); }});
    // Plans of one project asked for while one is computed share its answer; a disposition
    // change and a run start still plan afresh, after what they wrote. What plans or runs git for
    // seconds goes on the runtime's git lane, never on the threads of the file commands.
    auto flights = std::make_shared<PlanFlights>(inspect_project);
    registry.add({"release_ship_plan", RunsOn::git,
                  [flights](const Args& a) { return answer(flights->plan(a.path("root"))); }});
    registry.add({"release_set_disposition", RunsOn::git, [](const Args& a) -> command::Answer {
                      std::string root = a.path("root");
                      std::string identity = a.text("identity");
                      std::string disposition = a.text("disposition");
                      auto changed = set_inbox_disposition(root, identity, disposition);
                      if (!changed) return std::move(changed).take_error();
                      return answer(inspect_project(root));
                  }});
    // The handlers hold a handle to the table; the table lives as long as any of them.
    registry.add({"release_start_check", RunsOn::git, [runs](const Args& a) {
                      std::string root = a.path("root");
                      std::string snapshot = a.text("snapshot");
                      std::string version = a.text("version");
                      return answer(release_start_check(runs, root, snapshot, version));
                  }});
    registry.add({"release_start_ship", RunsOn::git, [runs](const Args& a) {
                      std::string root = a.path("root");
                      std::string snapshot = a.text("snapshot");
                      std::string version = a.text("version");
                      return answer(release_start_ship(runs, root, snapshot, version));
                  }});
    registry.add({"release_resume_ship", RunsOn::worker, [runs](const Args& a) {
                      std::string root = a.path("root");
                      std::string run_id = a.text("runId");
                      return answer(release_resume_ship(runs, root, run_id));
                  }});
    registry.add({"release_latest_run", RunsOn::pool, [runs](const Args& a) {
                      std::string root = a.path("root");
                      std::string snapshot = a.text("snapshot");
                      return answer(release_latest_run(runs, root, snapshot));
                  }});
    registry.add({"release_run_status", RunsOn::main, [runs](const Args& a) {
                      std::string root = a.path("root");
                      std::string run_id = a.text("runId");
                      return answer(release_run_status(runs, root, run_id));
                  }});
}

}  // namespace release
