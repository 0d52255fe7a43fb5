// Starting the application again for a restart: the installed binary when it exists, else the
// running binary's own path (never a deleted file), with the same arguments.
#pragma once

#include <string>
#include <vector>

#include "base/result.h"

namespace shell {

// The arguments the process was started with, kept before GTK consumes its own.
void remember_arguments(int argc, char** argv);

base::Result<std::string> restart_binary();
base::Status start_new_instance();

}  // namespace shell
