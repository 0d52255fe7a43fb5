// Commands and a bare echo handler that exist only in automation mode, for the benchmarks of
// the bridge: a trivial command on each thread, a channel pushed full of bytes, and a script
// message echo as the reference.
#pragma once

#include "command/command.h"

typedef struct _WebKitUserContentManager WebKitUserContentManager;

namespace shell {

class ChannelHub;

void register_bench_commands(command::CommandRegistry& registry, ChannelHub& channels,
                             WebKitUserContentManager* content);

}  // namespace shell
