/*
 * Puts two search commands into the registry, both marked to run on the pool. Each lambda reads
 * its arguments by name, passes them to a function from the included headers and turns the result
 * into JSON: a value tree for the hits, ready-made text for the file list.
 */
#include "workspace/search/commands.h"

#include "workspace/search/palette_files.h"
#include "workspace/search/search.h"

namespace workspace {

using command::Answer;
using command::Args;
using command::Json;
using command::RunsOn;

void register_search_commands(command::CommandRegistry& registry) {
    registry.add({"search_in_files", RunsOn::pool, [](const Args& a) -> Answer {
                      std::string root = a.path("root");
                      std::string query = a.text("query");
                      uint64_t max = a.u64("max");
                      // With `unreadable`, how many files and folders could not be read too.
                      bool counted = a.opt_boolean("unreadable");
                      SearchAnswer answer = search_in_files(root, query, max);
                      if (answer.error) return base::error(*answer.error);
                      Json hits = Json::array();
                      for (const auto& hit : answer.hits) hits.push_back(to_json(hit));
                      // The flag decides the shape of the answer: a bare array without it, an
                      // object with that array under "hits" when it is set.
                      if (!counted) return hits;
                      Json out = Json::object();
                      out["hits"] = std::move(hits);
                      out["unreadable"] = answer.unreadable;
                      return out;
                  }});
    registry.add({"list_files_recursive", RunsOn::pool, {}, [](const Args& a) -> base::Result<std::string> {
                      std::string root = a.path("root");
                      uint64_t max = a.u64("max");
                      return paths_json(list_files_recursive(root, max));
                  }});
}

}  // namespace workspace
