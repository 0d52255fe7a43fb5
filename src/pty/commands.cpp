#include "pty/commands.h"

namespace pty {

void register_commands(lib::CommandRegistry&, PtyRegistry&) {}

}  // namespace pty
