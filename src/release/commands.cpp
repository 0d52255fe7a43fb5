#include "release/commands.h"

namespace release {

void register_commands(lib::CommandRegistry&, ReleaseRunRegistry&) {}

}  // namespace release
