// Web links go to the desktop's default browser through GIO, which picks the handler of the
// address's scheme and starts it with the address as one argument (no shell, no command text).
// Starting it in this process means nothing waits for the browser: an outside opener program
// would hand the browser its output pipes, and a browser started fresh keeps them open for as
// long as it runs.
#include <gio/gio.h>
#include "base/utf8.h"
#include "network/network.h"
#include "platform/gobject_ptr.h"

namespace network {
namespace {

constexpr size_t kMinUrlBytes = 7;
constexpr size_t kMaxUrlBytes = 2048;

bool forbidden(uint32_t c) {
    bool control = c <= 0x1F || (c >= 0x7F && c <= 0x9F);
    return control || base::is_white_space(c);
}

}  // namespace

bool valid_web_url(std::string_view url) {
    if (url.size() < kMinUrlBytes) return false;
    if (!url.starts_with("https://") && !url.starts_with("http://")) return false;
    if (url.size() > kMaxUrlBytes) return false;
    const auto* p = reinterpret_cast<const unsigned char*>(url.data());
    const auto* end = p + url.size();
    while (p < end) {
        uint32_t c;
        size_t n = base::decode(p, end, c);
        if (n == 0 || forbidden(c)) return false;
        p += n;
    }
    return true;
}

base::Status open_url(const std::string& url) {
    if (!valid_web_url(url)) return base::error("invalid-url");
    GError* raw = nullptr;
    gboolean launched = g_app_info_launch_default_for_uri(url.c_str(), nullptr, &raw);
    platform::GErrorPtr error(raw);
    // No handler for the scheme, or it could not be started. The page ignores the failure.
    if (!launched) return base::error("open-failed");
    return {};
}

}  // namespace network
