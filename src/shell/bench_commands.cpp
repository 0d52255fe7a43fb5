#include "shell/bench_commands.h"

#include <webkit2/webkit2.h>

#include "shell/channels.h"

namespace shell {

void register_bench_commands(command::CommandRegistry& registry, ChannelHub& channels,
                             WebKitUserContentManager* content) {
    registry.add({"kivo_bench_main", command::RunsOn::main,
                  [](const command::Args&) -> command::Answer { return command::Json(nullptr); }});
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
