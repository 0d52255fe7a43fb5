// Commands and a bare echo handler that exist only in automation mode, for the benchmarks of
// the bridge: a trivial command on each thread, a channel pushed full of bytes, a large answer
// (with a way to move the size past which answers leave the reply), and a script message echo
// as the reference.
#pragma once

#include <functional>

#include "command/command.h"

typedef struct _WebKitUserContentManager WebKitUserContentManager;

namespace shell {

class ChannelHub;

void register_bench_commands(command::CommandRegistry& registry, ChannelHub& channels,
                             WebKitUserContentManager* content,
                             std::function<size_t(size_t)> set_push_threshold);

}  // namespace shell
