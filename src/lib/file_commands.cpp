/*
 * Registers nothing: the registry passed in is left as it was.
 */
#include "lib/file_commands.h"

namespace lib {

void register_file_commands(CommandRegistry&) {}

}  // namespace lib
