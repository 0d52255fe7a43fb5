// Reachability against local sockets only: a listener, a closed port, and a listener whose
// queue is full, which leaves a connection attempt unanswered.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "base/unique_fd.h"
#include "command/command.h"
#include "network/commands.h"
#include "network/network.h"

using namespace std::chrono_literals;

namespace {

// Each test builds its own sockets on the IPv4 loopback address and asks whether a connection
// succeeds, by host name, by ready-made address list, or by agent name through an endpoint table.
// The listeners never call accept, because the kernel completes a connection as long as the queue
// has room. A Listener owns its descriptor, so the port stays open just as long as the object
// lives.
struct Listener {
    base::UniqueFd fd;
    uint16_t port = 0;
};

// The port in the zeroed address is 0, which makes the kernel choose a free one. It is read back
// with getsockname and converted to host order, the form the other helpers expect.
Listener listen_local(int backlog) {
    Listener l;
    l.fd.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(l.fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(::listen(l.fd.get(), backlog), 0);
    socklen_t len = sizeof addr;
    ::getsockname(l.fd.get(), reinterpret_cast<sockaddr*>(&addr), &len);
    l.port = ntohs(addr.sin_port);
    return l;
}

// Fills the generic storage as an IPv4 address; the length has to match that family, since connect
// is given both.
network::Address loopback(uint16_t port) {
    network::Address a;
    auto* in = reinterpret_cast<sockaddr_in*>(&a.storage);
    in->sin_family = AF_INET;
    in->sin_port = htons(port);
    in->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.length = sizeof(sockaddr_in);
    return a;
}

// A port nothing listens on: taken, then given back.
uint16_t closed_port() {
    Listener l = listen_local(1);
    return l.port;
}

}  // namespace

TEST(Reachability, LocalListenerAndClosedPort) {
    Listener up = listen_local(16);
    EXPECT_TRUE(network::reachable("127.0.0.1", up.port));
    // The name may also resolve to the IPv6 loopback, where this listener does not answer.
    EXPECT_TRUE(network::reachable("localhost", up.port));
    EXPECT_FALSE(network::reachable("127.0.0.1", closed_port()));
    // The refused address comes first, so the true result has to come from the second.
    EXPECT_TRUE(network::reachable_any({loopback(closed_port()), loopback(up.port)}, 2500ms));
    EXPECT_FALSE(network::reachable_any({}, 2500ms));
}

TEST(Reachability, AnUnansweredAddressGivesWayToTheNext) {
    // A listener that never accepts: once its queue is full, further attempts get no answer.
    Listener full = listen_local(0);
    // Keeps the client sockets open to the end of the test, so that their connections go on
    // filling the queue.
    std::vector<base::UniqueFd> queued;
    for (int i = 0; i < 8; ++i) {
        // Non-blocking, since a blocking connect would hang here once the queue is full. The
        // results are ignored: some attempts connect, others stay pending.
        base::UniqueFd c(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        network::Address a = loopback(full.port);
        ::connect(c.get(), reinterpret_cast<sockaddr*>(&a.storage), a.length);
        queued.push_back(std::move(c));
    }
    // Confirms the premise first. If the full listener still answers, the last check would pass
    // without showing anything.
    if (network::reachable_any({loopback(full.port)}, 200ms))
        GTEST_SKIP() << "this network stack answers a listener with a full queue";
    Listener up = listen_local(16);
    EXPECT_TRUE(network::reachable_any({loopback(full.port), loopback(up.port)}, 200ms));
}

TEST(Reachability, AgentsAndTheirEndpoints) {
    Listener up = listen_local(16);
    network::EndpointTable table{{"claude", {"127.0.0.1", up.port}},
                                 {"codex", {"127.0.0.1", closed_port()}}};
    // The result is optional, so comparing with true or false also fails when there is no answer
    // at all.
    EXPECT_EQ(network::agent_reachable("claude", table), true);
    EXPECT_EQ(network::agent_reachable("codex", table), false);
    // No endpoint, no network activity: these never reach the resolver.
    for (const char* agent : {"grok", "Claude", "", "CODEX"}) {
        // Names have to match exactly, including case.
        SCOPED_TRACE(agent);
        EXPECT_EQ(network::agent_reachable(agent), std::nullopt);
    }
    EXPECT_EQ(network::agent_endpoints().at("claude").port, 443);
    EXPECT_EQ(network::agent_endpoints().at("codex").port, 443);
    EXPECT_EQ(network::agent_endpoints().count("grok"), 0u);

    command::CommandRegistry commands;
    network::register_commands(commands);
    auto answer = commands.find("network_agent_reachable")
                      ->handler(command::Args("network_agent_reachable", {{"agent", "grok"}}));
    // An agent without an endpoint is a successful answer holding null, not an error.
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->is_null());
}
