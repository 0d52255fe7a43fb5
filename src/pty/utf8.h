// UTF-8 checks for the few texts the terminal code must pass on as text (the shell path, paths
// answered to the page, process names).
#pragma once

#include <string>
#include <string_view>

namespace pty {

bool valid_utf8(std::string_view bytes);
// Each maximal invalid sequence becomes U+FFFD.
std::string lossy_utf8(std::string_view bytes);

}  // namespace pty
