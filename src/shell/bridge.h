// The page's side of the command bridge: the user script that defines `window.__KIVO__`, the one
// in the bridge's own script world that alone can post calls with its document's token, the
// script message handler that receives them, and events sent to the page's listeners.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "command/dispatch.h"
#include "shell/page_call.h"

typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitUserContentManager WebKitUserContentManager;
typedef struct _WebKitWebContext WebKitWebContext;

namespace shell {

class ChannelHub;

// One call of the page, as a bridge message carries it.
struct BridgeCall {
    std::string kind;  // "invoke", "dialog", "window" or "channel"
    std::string name;
    command::Json args;
};

// Messages nested deeper than this are refused: copying or printing a value recurses once per
// level, so a value nested tens of thousands of levels deep would overflow the stack.
inline constexpr int kMaxMessageDepth = 128;

// Reads a bridge message: "refused" when it is not a call object, and an error naming the limit
// when it nests deeper than `kMaxMessageDepth` (such a value is never built, not even in part).
base::Result<BridgeCall> read_call(std::string_view text);

// Answers whose value is longer than this reach the page apart from the reply (see `plan_reply`):
// past it the reply's own way of carrying a string costs more (e2e/bench/bridge.mjs prints the
// ratio of the two ways at each size from 4 KiB up).
inline constexpr size_t kPushedAnswerBytes = 16 * 1024;

// How a call's answer goes to the page: `reply` is the reply's text, {"ok": value}, {"err": text}
// or, for a value past `threshold` bytes, {"push": id}; `pushed` then holds the value's JSON,
// which reaches the page world's `_a(id, text)` after the reply. Errors always go in the reply.
struct ReplyPlan {
    std::string reply;
    std::optional<std::string> pushed;
};
ReplyPlan plan_reply(base::Result<std::string> result, uint64_t push_id, size_t threshold = kPushedAnswerBytes);

// A call the shell answers itself (native dialogs, window drag): the name, the arguments, and
// the function that must be called exactly once with the answer.
using ShellCall = std::function<void(const std::string& name, const nlohmann::json& args,
                                     std::function<void(base::Result<std::string>)> reply)>;

class Bridge {
public:
    Bridge(WebKitUserContentManager* manager, command::Dispatcher& dispatcher);

    // Attach to the view once it exists: only calls from its top frame, while it shows
    // kivo://localhost, with the token of one of its newest documents, are served.
    // Once the view is destroyed (the window closing at exit) nothing more is sent to it.
    void attach(WebKitWebView* view);
    void set_dialog_handler(ShellCall handler) { m_dialogs = std::move(handler); }
    void set_window_handler(ShellCall handler) { m_window = std::move(handler); }
    // Calls about the page's channels (pausing delivery); answered on the main thread.
    void set_channel_handler(ShellCall handler) { m_channel = std::move(handler); }

    // Answers past `bytes` are pushed from now on (the benchmarks move it); answers the old size.
    size_t set_push_threshold(size_t bytes) { return std::exchange(m_push_threshold, bytes); }

    // Tells the context where the page process's extension for large answers is: beside the
    // binary in a build, under lib/kivo/ when installed. Without it answers go the slower way.
    static void load_page_extension(WebKitWebContext* context);

    // Main thread: send an application event to every listener of the page.
    void emit(const std::string& event, const nlohmann::json& payload);

private:
    static int on_message(void* manager, void* value, void* reply, void* self);
    void handle(const std::string& text, void* reply);
    void reply(void* pending, base::Result<std::string> result);
    void hand_over(uint64_t id, std::string json);
    void remember_token(const std::string& token);
    bool knows_token(const std::string& token) const;

    WebKitWebView* m_view = nullptr;
    command::Dispatcher& m_dispatcher;
    std::vector<std::string> m_tokens;  // of the newest documents, oldest first
    uint64_t m_last_push = 0;
    size_t m_push_threshold = kPushedAnswerBytes;
    bool m_page_extension = true;  // until the page's process turns a handed-over answer away
    ShellCall m_dialogs;
    ShellCall m_window;
    ShellCall m_channel;
    std::optional<ViewGone> m_view_gone;  // last: disconnected before the rest goes
};

}  // namespace shell
