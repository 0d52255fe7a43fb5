/*
 * Lets the page start and stop watching a root through two commands that share one watch table.
 */
#include "watch/commands.h"

namespace watch {

// The handlers keep a reference to `watches`, so it must outlive their last call.
void register_commands(command::CommandRegistry& registry, WatchState& watches) {
    registry.add(
        {"watch_workspace", command::RunsOn::main, [&watches](const command::Args& a) -> command::Answer {
             std::string root = a.path("root");
             command::ChannelPtr channel = a.channel("onEvent");
             // A failed start returns its error here, before the null answer.
             TRY_VOID(watch_workspace(watches, root, std::move(channel)));
             return command::Json(nullptr);
         }});
    registry.add(
        {"unwatch_workspace", command::RunsOn::main, [&watches](const command::Args& a) -> command::Answer {
             unwatch_workspace(watches, a.path("root"));
             return command::Json(nullptr);
         }});
}

}  // namespace watch
