#include "workspace/search/commands.h"

#include "workspace/search/desktop_services.h"
#include "workspace/search/palette_files.h"
#include "workspace/search/search.h"

namespace workspace {

using command::Answer;
using command::Args;
using command::Json;
using command::RunsOn;

namespace {

Answer null_or(const base::Status& status) {
    if (!status) return base::error(status.error());
    return Json(nullptr);
}

}  // namespace

void register_service_commands(command::CommandRegistry& registry, const command::ShellHooks& shell) {
    registry.add({"search_in_files", RunsOn::pool, [](const Args& a) -> Answer {
                      std::string root = a.path("root");
                      std::string query = a.text("query");
                      uint64_t max = a.u64("max");
                      SearchAnswer answer = search_in_files(root, query, max);
                      if (answer.error) return base::error(*answer.error);
                      Json hits = Json::array();
                      for (const auto& hit : answer.hits) hits.push_back(to_json(hit));
                      return hits;
                  }});
    registry.add({"list_files_recursive", RunsOn::pool, {}, [](const Args& a) -> base::Result<std::string> {
                      std::string root = a.path("root");
                      uint64_t max = a.u64("max");
                      return paths_json(list_files_recursive(root, max));
                  }});
    registry.add({"trash_entry", RunsOn::pool, [](const Args& a) -> Answer {
                      std::string path = a.path("path");
                      std::string root = a.path("root");
                      return null_or(trash_entry_blocking(path, root));
                  }});
    registry.add({"open_with_default", RunsOn::pool, [](const Args& a) -> Answer {
                      return null_or(open_with_default_blocking(a.path("path")));
                  }});
    registry.add({"reveal_in_finder", RunsOn::pool, [](const Args& a) -> Answer {
                      return null_or(reveal_in_finder_blocking(a.path("path")));
                  }});
    registry.add({"clipboard_copy", RunsOn::pool, [&shell](const Args& a) -> Answer {
                      return null_or(clipboard_copy(shell, a.text("text")));
                  }});
    registry.add({"clipboard_read", RunsOn::pool, [&shell](const Args&) -> Answer {
                      TRY(std::string text, clipboard_read(shell));
                      return Json(std::move(text));
                  }});
}

}  // namespace workspace
