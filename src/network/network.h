// The system's only own network use, a TCP reachability test of the agents' service endpoints
// (no data is sent), and handing web links to the desktop's default browser.
#pragma once

#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace network {

using namespace std::chrono_literals;

inline constexpr std::chrono::milliseconds kConnectTimeout = 2500ms;

struct Endpoint {
    std::string host;
    uint16_t port = 443;
};
using EndpointTable = std::map<std::string, Endpoint, std::less<>>;

// claude's API host and codex's web host, both on port 443; grok has none.
const EndpointTable& agent_endpoints();

struct Address {
    sockaddr_storage storage{};
    socklen_t length = 0;
};

// Whether a TCP connection to any of the addresses succeeds, tried in order, each within
// `timeout`. The first that connects is closed at once.
bool reachable_any(const std::vector<Address>& addresses, std::chrono::milliseconds timeout);

// Resolves host and port (IPv4 and IPv6) and tries the addresses in the resolver's order. A
// resolution failure is false, like an address that does not connect.
bool reachable(const std::string& host, uint16_t port, std::chrono::milliseconds timeout = kConnectTimeout);

// None for an agent without an endpoint (case matters: "Claude" has none), without touching the
// network; else whether its endpoint answers.
std::optional<bool> agent_reachable(std::string_view agent,
                                    const EndpointTable& endpoints = agent_endpoints(),
                                    std::chrono::milliseconds timeout = kConnectTimeout);

// A plain web address: "http://" or "https://" (lower case), 7 to 2048 bytes of UTF-8 without
// control characters or any Unicode white space.
bool valid_web_url(std::string_view url);

// Opens a valid web address in the desktop's default browser: "invalid-url" when it fails the
// check (nothing is started), "open-failed" when no browser could be started for it.
base::Status open_url(const std::string& url);

}  // namespace network
