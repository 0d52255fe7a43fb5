#include "shell/bench_commands.h"

#include <webkit2/webkit2.h>

#include <chrono>

#include "shell/channels.h"

namespace shell {
namespace {

// Source-like text of `bytes` bytes, with the quotes and line ends that a file's JSON escapes.
std::string answer_text(uint64_t bytes) {
    static constexpr std::string_view line = "export const s = \"a \\\"quoted\\\" word\";\n";
    std::string text;
    text.reserve(bytes);
    while (text.size() < bytes) text.append(line.substr(0, std::min<uint64_t>(line.size(), bytes - text.size())));
    return text;
}

}  // namespace

void register_bench_commands(command::CommandRegistry& registry, ChannelHub& channels,
                             WebKitUserContentManager* content,
                             std::function<size_t(size_t)> set_push_threshold) {
    // A string value of `bytes` bytes, on the pool like a file's read.
    registry.add({"kivo_bench_answer", command::RunsOn::pool, [](const command::Args& a) -> command::Answer {
                      return command::Json(answer_text(a.u64("bytes")));
                  }});
    // Answers past `bytes` leave the reply from now on; answers the size it replaces.
    registry.add({"kivo_bench_threshold", command::RunsOn::main,
                  [set = std::move(set_push_threshold)](const command::Args& a) -> command::Answer {
                      return command::Json(set(a.u64("bytes")));
                  }});
    registry.add({"kivo_bench_main", command::RunsOn::main,
                  [](const command::Args&) -> command::Answer { return command::Json(nullptr); }});
    // The UI process's clock as its handler runs, in ms since the epoch: splits a round trip into
    // the way there (page, web process, UI main loop) and the way back.
    registry.add({"kivo_bench_clock", command::RunsOn::main, [](const command::Args&) -> command::Answer {
                      using namespace std::chrono;
                      return command::Json(duration<double, std::milli>(system_clock::now().time_since_epoch()).count());
                  }});
    registry.add({"kivo_bench_pool", command::RunsOn::pool,
                  [](const command::Args&) -> command::Answer { return command::Json(nullptr); }});
    // Pushes `bytes` through the channel in pieces of `piece` bytes; `perScript` caps the pieces
    // delivered per script (1 = one piece per call, the reference; 0 = as batched normally).
    registry.add({"kivo_bench_channel", command::RunsOn::pool, [&channels](const command::Args& a) -> command::Answer {
                      command::ChannelPtr ch = a.channel("onData");
                      uint64_t total = a.u64("bytes");
                      uint64_t piece = std::max<uint64_t>(1, std::min<uint64_t>(a.u64("piece"), 8192));
                      channels.set_pieces_per_script(a.u64("perScript"));
                      std::string data(piece, 'k');
                      for (uint64_t sent = 0; sent < total; sent += piece)
                          if (!ch->send_bytes(std::string_view(data).substr(0, std::min(piece, total - sent))))
                              break;
                      ch->send_bytes({});
                      return command::Json(nullptr);
                  }});
    // Deliveries take `bytes` raw bytes from now on, at most `inFlight` of them (0: the defaults);
    // answers the old size.
    registry.add({"kivo_bench_batch", command::RunsOn::main, [&channels](const command::Args& a) -> command::Answer {
                      uint64_t bytes = a.u64("bytes");
                      channels.set_max_in_flight(static_cast<int>(std::min<uint64_t>(a.opt_u64("inFlight").value_or(0), 16)));
                      return command::Json(channels.set_batch_bytes(bytes ? bytes : ChannelHub::kBatchBytes));
                  }});
    // Whether channel batches go through the page process's extension from now on; answers the old.
    registry.add({"kivo_bench_page_extension", command::RunsOn::main, [&channels](const command::Args& a) -> command::Answer {
                      return command::Json(channels.set_page_extension(a.boolean("on")));
                  }});
    // Answers the keystroke echoes followed through the channels since the last call, each
    // [channel, queued, sent, handled] in ms since the epoch, then follows them from now on or not.
    registry.add({"kivo_bench_channel_trace", command::RunsOn::main, [&channels](const command::Args& a) -> command::Answer {
                      nlohmann::json out = nlohmann::json::array();
                      for (const ChannelHub::Trace& t : channels.take_traces())
                          out.push_back({t.id, t.queued, t.sent, t.handled});
                      channels.set_tracing(a.boolean("on"));
                      return command::Json(std::move(out));
                  }});
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "kivoecho", nullptr);
    g_signal_connect(content, "script-message-with-reply-received::kivoecho",
                     G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value,
                                    WebKitScriptMessageReply* reply, gpointer) -> gboolean {
                         webkit_script_message_reply_return_value(reply, value);
                         return TRUE;
                     }),
                     nullptr);
}

}  // namespace shell
