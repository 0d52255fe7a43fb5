/*
 * Tests whether an agent's endpoint accepts a TCP connection. The agent's name is looked up in a
 * table, its host is resolved to a list of addresses, and these are tried in turn until one
 * connects. The calls block, and the timeout counts for each address, not for the whole: with 2500
 * ms, two silent addresses take 5 seconds, and name resolution comes on top.
 */
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "base/unique_fd.h"
#include "network/network.h"

namespace network {
namespace {

using Clock = std::chrono::steady_clock;

// A non-blocking connect, waited for with poll until the deadline (poll is restarted after a
// signal with the time that is left).
bool connects(const Address& address, std::chrono::milliseconds timeout) {
    base::UniqueFd fd(::socket(address.storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd) return false;
    const auto* target = reinterpret_cast<const sockaddr*>(&address.storage);
    if (::connect(fd.get(), target, address.length) == 0) return true;
    // After either of these errors the connection attempt goes on in the background, so poll can
    // wait for it; other errors are final.
    if (errno != EINPROGRESS && errno != EINTR) return false;
    const auto deadline = Clock::now() + timeout;
    while (true) {
        // Rounded up, so that 0.4 ms left still polls for 1 ms instead of counting as expired.
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return false;
        pollfd pfd{fd.get(), POLLOUT, 0};
        int ready = ::poll(&pfd, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        // A socket also becomes writable when its connect has failed; SO_ERROR tells the two
        // apart.
        int error = 0;
        socklen_t length = sizeof error;
        if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0) return false;
        return error == 0;
    }
}

}  // namespace

const EndpointTable& agent_endpoints() {
    static const EndpointTable table{
        {"claude", {"api.anthropic.com", 443}},
        {"codex", {"chatgpt.com", 443}},
    };
    return table;
}

bool reachable_any(const std::vector<Address>& addresses, std::chrono::milliseconds timeout) {
    for (const Address& address : addresses)
        if (connects(address, timeout)) return true;
    return false;
}

bool reachable(const std::string& host, uint16_t port, std::chrono::milliseconds timeout) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Without a socket type the resolver may list an address once per type, and each would be
    // tried again.
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return false;
    std::vector<Address> addresses;
    for (addrinfo* a = found; a; a = a->ai_next) {
        if (a->ai_addrlen > sizeof(sockaddr_storage)) continue;
        Address address;
        std::memcpy(&address.storage, a->ai_addr, a->ai_addrlen);
        address.length = a->ai_addrlen;
        addresses.push_back(address);
    }
    ::freeaddrinfo(found);
    return reachable_any(addresses, timeout);
}

std::optional<bool> agent_reachable(std::string_view agent, const EndpointTable& endpoints,
                                    std::chrono::milliseconds timeout) {
    auto it = endpoints.find(agent);
    if (it == endpoints.end()) return std::nullopt;
    return reachable(it->second.host, it->second.port, timeout);
}

}  // namespace network
