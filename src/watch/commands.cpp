#include "watch/commands.h"

namespace watch {

void register_commands(lib::CommandRegistry&, WatchState&) {}

}  // namespace watch
