#include "state/commands.h"

#include <memory>

#include "base/install.h"
#include "state/changelog.h"
#include "state/store.h"
#include "state/upload.h"

namespace state {
namespace {

using command::Answer;
using command::Args;
using command::Json;
using command::RunsOn;

Json sections_json(const std::vector<ReleaseSection>& sections) {
    Json out = Json::array();
    for (const ReleaseSection& s : sections) out.push_back({{"version", s.version}, {"body", s.body}});
    return out;
}

// The release-note commands report no error of their own: any failure is an empty answer.
template <class Work>
Answer or_empty(Work work, Json empty) {
    try {
        return work();
    } catch (const std::exception&) {
        return empty;
    }
}

}  // namespace

void register_commands(command::CommandRegistry& registry) {
    // With `withStatus` the answer is {"text", "recovered"}: the page tells the user when an older
    // copy came back. Without it the answer stays the bare text older pages expect.
    registry.add({"session_load", RunsOn::pool, [](const Args& a) -> Answer {
                      bool with_status = a.opt_boolean("withStatus");
                      TRY(StatePaths paths, app_state_paths());
                      TRY(LoadedSession loaded, load_session_with_status(paths));
                      if (!with_status) return Json(std::move(loaded.text));
                      Json recovered = loaded.recovered ? Json(*loaded.recovered) : Json(nullptr);
                      return Json{{"text", std::move(loaded.text)}, {"recovered", std::move(recovered)}};
                  }});
    // A payload comes whole in `payload`, or in pieces: {upload, index, piece} each (answered
    // null), then {upload, parts} saves what arrived. The upload lives as long as the handlers.
    auto uploads = std::make_shared<PayloadUpload>();
    registry.add({"session_save", RunsOn::pool, [uploads](const Args& a) -> Answer {
                      std::optional<std::string> upload = a.opt_text("upload");
                      std::string payload;
                      if (!upload) {
                          payload = a.text("payload");
                      } else if (std::optional<uint64_t> index = a.opt_u64("index")) {
                          TRY_VOID(uploads->add(*upload, *index, a.text("piece")));
                          return Json(nullptr);
                      } else {
                          TRY(payload, uploads->take(*upload, a.u64("parts")));
                      }
                      TRY(StatePaths paths, app_state_paths());
                      TRY(std::string checkpoint, save_session_to_paths(paths, payload));
                      return Json(std::move(checkpoint));
                  }});
    registry.add({"installed_version", RunsOn::pool, [](const Args&) -> Answer {
                      return or_empty([] {
                          auto version = installed_version(base::installed_version_file());
                          return version ? Json(*version) : Json(nullptr);
                      }, Json(nullptr));
                  }});
    registry.add({"release_notes", RunsOn::pool, [](const Args& a) -> Answer {
                      std::string version = a.text("version");
                      std::optional<std::string> since = a.opt_text("since");
                      return or_empty([&] {
                          auto text = read_changelog_text(
                              changelog_candidates(running_changelog_places(), Order::installed_first));
                          return sections_json(text ? sections_since(*text, version, since)
                                                    : std::vector<ReleaseSection>());
                      }, Json::array());
                  }});
    registry.add({"release_notes_history", RunsOn::pool, [](const Args&) -> Answer {
                      return or_empty([] {
                          auto text = read_changelog_text(
                              changelog_candidates(running_changelog_places(), Order::development_first));
                          return sections_json(text ? release_history_sections(*text)
                                                    : std::vector<ReleaseSection>());
                      }, Json::array());
                  }});
}

base::Status verify_session_checkpoint(const std::string& checkpoint) {
    TRY(StatePaths paths, app_state_paths());
    return verify_session_checkpoint_path(paths.current, checkpoint);
}

}  // namespace state
