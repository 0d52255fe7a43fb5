/*
 * Offers two network functions as commands: each handler reads its one text argument, calls the
 * function on the pool, since both can block, and turns the result into JSON or an error.
 */
#include "network/commands.h"

#include "network/network.h"

namespace network {
namespace {

using command::Answer;
using command::Args;
using command::Json;
using command::RunsOn;

}  // namespace

void register_commands(command::CommandRegistry& registry) {
    registry.add({"network_agent_reachable", RunsOn::pool, [](const Args& a) -> Answer {
                      std::string agent = a.text("agent");
                      std::optional<bool> up = agent_reachable(agent);
                      // The page sees true or false from the test, and null for an agent without
                      // an endpoint.
                      return up ? Json(*up) : Json(nullptr);
                  }});
    registry.add({"open_url", RunsOn::pool, [](const Args& a) -> Answer {
                      std::string url = a.text("url");
                      TRY_VOID(open_url(url));
                      return Json(nullptr);
                  }});
}

}  // namespace network
