// RFC 4648 Base64: the standard alphabet, '=' padding, no line breaks.
#pragma once

#include <string>
#include <string_view>

namespace base {

void append_base64(std::string& out, std::string_view bytes);

inline std::string base64(std::string_view bytes) {
    std::string out;
    append_base64(out, bytes);
    return out;
}

}  // namespace base
