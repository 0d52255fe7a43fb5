#include "state/commands.h"

#include <future>
#include <memory>
#include <mutex>

#include "base/install.h"
#include "base/json_text.h"
#include "state/changelog.h"
#include "state/histories.h"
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

// The stored session read on a thread of its own from the moment the commands are registered,
// handed out once; waiting for it is never longer than reading the file again would be.
class EarlyRead {
public:
    EarlyRead()
        : m_read(std::async(std::launch::async, []() -> std::optional<ReadAhead> {
              auto paths = app_state_paths();
              if (!paths) return std::nullopt;
              return read_ahead(paths->current);
          })) {}

    std::optional<ReadAhead> take() {
        std::lock_guard lock(m_mutex);
        if (!m_read.valid()) return std::nullopt;
        return m_read.get();
    }

private:
    std::mutex m_mutex;
    std::future<std::optional<ReadAhead>> m_read;
};

// The bytes `s` takes in a stored session's text as a quoted JSON string: the page keeps its
// session within the payload limit counting the parts the store holds for it.
size_t json_string_bytes(std::string_view s) {
    size_t n = 0;
    base::put_json_string(s, [&](std::string_view piece) { n += piece.size(); });
    return n;
}

// A flat list of index pairs, at most `max` of them; none when the argument is absent.
base::Result<std::vector<std::pair<size_t, size_t>>> index_pairs(const Args& a, std::string_view key, size_t max) {
    std::vector<std::pair<size_t, size_t>> out;
    std::optional<std::vector<uint32_t>> flat = a.opt_u32s(key, 2 * max);
    if (!flat) return out;
    if (flat->size() % 2 != 0) return base::error(kInvalidSession);
    for (size_t i = 0; i < flat->size(); i += 2) out.emplace_back((*flat)[i], (*flat)[i + 1]);
    return out;
}

}  // namespace

void register_commands(command::CommandRegistry& registry) {
    // With `withStatus` the answer is {"text", "recovered"}: the page tells the user when an older
    // copy came back. Without it the answer stays the bare text older pages expect.
    // `withoutHistories` (with `withStatus`) leaves every history out of the text and adds
    // "historyKey" and "historyBytes" (each history's length); {history: index, historyKey}
    // then answers one of them. A large session's histories are most of its text, and the page
    // needs each only when that terminal's pane appears. `withoutDrafts` (with `withoutHistories`)
    // leaves the drafts out as well and adds "draftBytes" (each tab's draft length, null for a
    // clean tab); {draft: index, historyKey} answers one, as for a history. "historyJsonBytes" and
    // "draftJsonBytes" give what each takes in the stored text, escaped, so the page can keep a
    // save that leaves them in the store within the payload limit.
    auto held = std::make_shared<HeldHistories>();
    auto held_drafts = std::make_shared<HeldHistories>();
    // The stored session is read while the window and its page are still being made: reading and
    // checking a large one is a good part of a restore's wait. The first load takes it, if the
    // file is still the one read.
    auto ahead = std::make_shared<EarlyRead>();
    registry.add({"session_load", RunsOn::pool, [held, held_drafts, ahead](const Args& a) -> Answer {
                      if (std::optional<uint64_t> index = a.opt_u64("draft")) {
                          std::string key = a.text("historyKey");
                          if (std::optional<std::string> text = held_drafts->take(key, *index)) return Json(std::move(*text));
                          TRY(StatePaths paths, app_state_paths());
                          TRY(std::string text, stored_draft(paths.current, key, *index));
                          return Json(std::move(text));
                      }
                      if (std::optional<uint64_t> index = a.opt_u64("history")) {
                          std::string key = a.text("historyKey");
                          if (std::optional<std::string> text = held->take(key, *index)) return Json(std::move(*text));
                          TRY(StatePaths paths, app_state_paths());
                          TRY(std::string text, stored_history(paths.current, key, *index));
                          return Json(std::move(text));
                      }
                      bool with_status = a.opt_boolean("withStatus");
                      bool without_histories = with_status && a.opt_boolean("withoutHistories");
                      Drafts drafts = without_histories && a.opt_boolean("withoutDrafts") ? Drafts::apart : Drafts::kept;
                      TRY(StatePaths paths, app_state_paths());
                      if (without_histories) {
                          std::optional<ReadAhead> early = ahead->take();
                          TRY(LoadedState loaded, load_state_with_status(paths, Text::unless_written,
                                                                         early ? &*early : nullptr));
                          Json recovered = loaded.recovered ? Json(*loaded.recovered) : Json(nullptr);
                          if (!loaded.state) return Json{{"text", ""}, {"recovered", std::move(recovered)}};
                          TRY(SplitSession split, split_histories(std::move(*loaded.state), drafts));
                          Json bytes = Json::array();
                          Json json_bytes = Json::array();
                          for (const std::string& h : split.histories) {
                              bytes.push_back(h.size());
                              json_bytes.push_back(json_string_bytes(h));
                          }
                          held->hold(split.key, std::move(split.histories));
                          Json out = Json::object();
                          if (split.drafts) {
                              Json draft_bytes = Json::array();
                              Json draft_json_bytes = Json::array();
                              for (const auto& d : *split.drafts) {
                                  draft_bytes.push_back(d ? Json(d->size()) : Json(nullptr));
                                  draft_json_bytes.push_back(d ? Json(json_string_bytes(*d)) : Json(nullptr));
                              }
                              held_drafts->hold(split.key, std::move(*split.drafts));
                              out["draftBytes"] = std::move(draft_bytes);
                              out["draftJsonBytes"] = std::move(draft_json_bytes);
                          }
                          out["text"] = std::move(split.text);
                          out["recovered"] = std::move(recovered);
                          out["historyKey"] = std::move(split.key);
                          out["historyBytes"] = std::move(bytes);
                          out["historyJsonBytes"] = std::move(json_bytes);
                          return out;
                      }
                      TRY(LoadedSession loaded, load_session_with_status(paths));
                      if (!with_status) return Json(std::move(loaded.text));
                      Json recovered = loaded.recovered ? Json(*loaded.recovered) : Json(nullptr);
                      return Json{{"text", std::move(loaded.text)}, {"recovered", std::move(recovered)}};
                  }});
    // A payload comes whole in `payload`, or in pieces: {upload, index, piece} each (answered
    // null), then {upload, parts} saves what arrived. The upload lives as long as the handlers.
    // With `base` (the checkpoint of the stored session) the saving call may name parts to take
    // from it: `storedHistories` and `storedDrafts`, flat lists of (received, stored) index pairs.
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
                      std::optional<StoredParts> parts;
                      if (std::optional<std::string> base = a.opt_text("base")) {
                          parts.emplace();
                          parts->base = std::move(*base);
                          TRY(parts->histories, index_pairs(a, "storedHistories", kMaxSessions));
                          TRY(parts->drafts, index_pairs(a, "storedDrafts", kMaxTabs));
                      }
                      TRY(StatePaths paths, app_state_paths());
                      TRY(std::string checkpoint, save_session_to_paths(paths, payload, parts ? &*parts : nullptr));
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
