// The operating system's error text: "<description> (os error N)".
#pragma once

#include <cerrno>
#include <string>

#include "base/result.h"

namespace base {

std::string os_error_text(int err);
inline Error os_error(int err = errno) { return Error{os_error_text(err)}; }

}  // namespace base
