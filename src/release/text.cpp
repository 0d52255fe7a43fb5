/*
 * Scans text for line breaks without copying it; the lines returned are views into the caller's
 * text.
 */
#include "release/text.h"

namespace release {

bool has_line_break_or_nul(std::string_view s) {
    // The explicit length 3 keeps the NUL in the set.
    return s.find_first_of(std::string_view("\n\r\0", 3)) != std::string_view::npos;
}

std::vector<std::string_view> split_lines(std::string_view s) {
    std::vector<std::string_view> lines;
    size_t start = 0;
    while (start < s.size()) {
        size_t end = s.find('\n', start);
        // An unended last line keeps its carriage return: "a\r\nb\r" gives "a" and "b\r".
        if (end == std::string_view::npos) {
            lines.push_back(s.substr(start));
            break;
        }
        std::string_view line = s.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

}  // namespace release
