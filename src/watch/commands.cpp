#include "watch/commands.h"

namespace watch {

void register_commands(lib::CommandRegistry& registry, WatchState& watches) {
    registry.add(
        {"watch_workspace", lib::RunsOn::main, [&watches](const lib::Args& a) -> lib::Answer {
             std::string root = a.path("root");
             lib::ChannelPtr channel = a.channel("onEvent");
             TRY_VOID(watch_workspace(watches, root, std::move(channel)));
             return lib::Json(nullptr);
         }});
    registry.add(
        {"unwatch_workspace", lib::RunsOn::main, [&watches](const lib::Args& a) -> lib::Answer {
             unwatch_workspace(watches, a.path("root"));
             return lib::Json(nullptr);
         }});
}

}  // namespace watch
