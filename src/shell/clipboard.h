// The desktop clipboard's text through GTK, usable from threads other than the main one.
#pragma once

#include <string>

#include "base/result.h"

namespace shell {

// Both run the GTK work on the main thread and wait for it; never call them from the main thread.
base::Status clipboard_write(const std::string& text);
base::Result<std::string> clipboard_read();

}  // namespace shell
