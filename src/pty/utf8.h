// The shared UTF-8 checks under the names the terminal and agent code use.
#pragma once

#include "base/utf8.h"

namespace pty {

using base::lossy_utf8;
using base::valid_utf8;

}  // namespace pty
