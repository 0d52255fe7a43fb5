#include "base/os_error.h"

#include <cstring>

namespace base {

std::string os_error_text(int err) {
    // strerror_r (GNU) may return a static string instead of filling the buffer.
    char buf[256];
    const char* text = strerror_r(err, buf, sizeof buf);
    return std::string(text) + " (os error " + std::to_string(err) + ")";
}

}  // namespace base
