// Reading one JSON string text back into its UTF-8 value, without a JSON parser: the page's
// process turns a large string answer into the page's string this way, so the page does not
// parse megabytes of JSON on its main thread. Free of GTK and WebKit.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace shell {

// The value of `json` when it is exactly one JSON string ("..." with its escapes), as UTF-8;
// none for anything else (other JSON, text around it, a bad escape, an unpaired surrogate, a raw
// control character). Bytes that are not escapes are copied as they are.
std::optional<std::string> json_string_value(std::string_view json);

}  // namespace shell
