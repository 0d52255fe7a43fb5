#include "shell/bridge.h"

#include <fcntl.h>
#include <gio/gunixfdlist.h>
#include <sys/mman.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "shell/bridge_js.h"
#include "shell/main_loop.h"
#include "shell/page_call.h"

namespace shell {
namespace {

constexpr const char* kHandlerName = "kivo";
constexpr const char* kOrigin = "kivo://localhost/";
constexpr const char* kAnswerMessage = "kivo-answer";  // what the page process's extension takes

constexpr const char* kWorld = "kivo-bridge";
// Tokens of this many of the newest documents are served (see `on_message`).
constexpr size_t kMaxTokens = 4;

// A load's token as the bridge's world makes it: 32 lower-case hex digits.
bool is_token(const std::string& t) {
    return t.size() == 32 && t.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// The strings of a message that is an array of one to three strings; none for anything else.
std::vector<std::string> string_items(JSCValue* value) {
    std::vector<std::string> items;
    if (!jsc_value_is_array(value)) return items;
    JSCValue* length = jsc_value_object_get_property(value, "length");
    int32_t n = jsc_value_to_int32(length);
    g_object_unref(length);
    if (n < 1 || n > 3) return items;
    for (int32_t i = 0; i < n; ++i) {
        JSCValue* item = jsc_value_object_get_property_at_index(value, static_cast<guint>(i));
        bool text = jsc_value_is_string(item);
        if (text) {
            char* s = jsc_value_to_string(item);
            items.emplace_back(s);
            g_free(s);
        }
        g_object_unref(item);
        if (!text) return {};
    }
    return items;
}

std::string answer_text(const base::Result<std::string>& r) {
    if (r.ok()) return "{\"ok\":" + r.value() + "}";
    nlohmann::json j = {{"err", r.error()}};
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The reply object and the script context it belongs to; answered once, on the main thread.
struct PendingReply {
    WebKitScriptMessageReply* reply;
    JSCContext* context;
};

// Sends `json` (valid UTF-8) to the page world's `_a(id, text)`. The call's arguments cross as
// one string, cheaper per byte than the reply's value and its hop between worlds (by how much,
// e2e/bench/bridge.mjs prints for each size).
void push_answer(WebKitWebView* view, uint64_t id, const std::string& json) {
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&args, "{sv}", "n", g_variant_new_double(static_cast<double>(id)));
    g_variant_builder_add(&args, "{sv}", "t", g_variant_new_string(json.c_str()));
    // The call waiting for it fails after a while.
    call_in_page(view, "window.__KIVO__._a(n, t); return 0;", g_variant_builder_end(&args),
                 "a large answer did not reach the page");
}

// The answer's JSON in a sealed memory file, for the page process's extension; -1 when none can
// be made.
int sealed_file(const std::string& json) {
    int fd = memfd_create("kivo-answer", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0) return -1;
    for (size_t at = 0; at < json.size();) {
        ssize_t n = write(fd, json.data() + at, json.size() - at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            close(fd);
            return -1;
        }
        at += static_cast<size_t>(n);
    }
    // The page's process maps it; nothing may change it under that mapping.
    if (fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

ReplyPlan plan_reply(base::Result<std::string> result, uint64_t push_id, size_t threshold) {
    // A string argument must be UTF-8; the dispatcher's JSON always is, but nothing is lost if not.
    if (!result.ok() || result->size() <= threshold ||
        !g_utf8_validate_len(result->data(), static_cast<gssize>(result->size()), nullptr))
        return {.reply = answer_text(result), .pushed = std::nullopt};
    return {.reply = "{\"push\":" + std::to_string(push_id) + "}", .pushed = std::move(result).value()};
}

base::Result<BridgeCall> read_call(std::string_view text) {
    using Event = command::Json::parse_event_t;
    bool too_deep = false;
    // The parser keeps its own stack on the heap; what the callback drops is never built.
    auto bound = [&too_deep](int depth, Event event, command::Json&) {
        if (too_deep) return false;
        if ((event == Event::object_start || event == Event::array_start) && depth >= kMaxMessageDepth) {
            too_deep = true;
            return false;
        }
        return true;
    };
    command::Json msg = command::Json::parse(text.begin(), text.end(), bound, false);
    if (too_deep)
        return base::error("the message nests deeper than " + std::to_string(kMaxMessageDepth) + " levels");
    if (!msg.is_object() || !msg.contains("c") || !msg["c"].is_string()) return base::error("refused");
    BridgeCall call;
    call.kind = msg.value("k", "");
    call.name = msg["c"].get<std::string>();
    call.args = msg.contains("a") ? std::move(msg["a"]) : command::Json::object();
    return call;
}

Bridge::Bridge(WebKitUserContentManager* manager, command::Dispatcher& dispatcher)
    : m_dispatcher(dispatcher) {
    const char* allow[] = {"kivo://localhost/*", nullptr};
    // The page's object in the page's world; the handler and the token in a world of their own.
    // Both only in the top frame of our own origin.
    WebKitUserScript* page = webkit_user_script_new(
        kBridgeJs, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
        allow, nullptr);
    WebKitUserScript* own = webkit_user_script_new_for_world(
        kBridgeWorldJs, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kWorld, allow, nullptr);
    webkit_user_content_manager_add_script(manager, own);
    webkit_user_content_manager_add_script(manager, page);
    webkit_user_script_unref(own);
    webkit_user_script_unref(page);
    webkit_user_content_manager_register_script_message_handler_with_reply(manager, kHandlerName, kWorld);
    g_signal_connect(manager, "script-message-with-reply-received::kivo",
                     G_CALLBACK(+[](WebKitUserContentManager* m, JSCValue* v,
                                    WebKitScriptMessageReply* r, gpointer self) -> gboolean {
                         return on_message(m, v, r, self);
                     }),
                     this);
}

int Bridge::on_message(void*, void* value_ptr, void* reply_ptr, void* self_ptr) {
    auto* self = static_cast<Bridge*>(self_ptr);
    auto* value = static_cast<JSCValue*>(value_ptr);
    auto* reply = static_cast<WebKitScriptMessageReply*>(reply_ptr);
    // Only the bridge's own world posts here, and only the top frame of our origin runs it; the
    // view must still show kivo://localhost.
    const char* uri = self->m_view ? webkit_web_view_get_uri(self->m_view) : nullptr;
    std::vector<std::string> parts = string_items(value);
    if (!uri || !g_str_has_prefix(uri, kOrigin) || parts.empty()) {
        webkit_script_message_reply_return_error_message(reply, "refused");
        return TRUE;
    }
    // ["hello", token]: a new document of the top frame, before any call of it. The UI process
    // learns of a commit and of the new document's first message in no fixed order, and a
    // document being replaced may still say hello after its successor, so the newest few tokens
    // are served rather than the one of the latest commit.
    if (parts[0] == "hello" && parts.size() == 2 && is_token(parts[1])) {
        self->remember_token(parts[1]);
        JSCValue* none = jsc_value_new_null(jsc_value_get_context(value));
        webkit_script_message_reply_return_value(reply, none);
        g_object_unref(none);
        return TRUE;
    }
    // ["call", token, message text].
    if (parts[0] != "call" || parts.size() != 3 || !self->knows_token(parts[1])) {
        webkit_script_message_reply_return_error_message(reply, "refused");
        return TRUE;
    }
    auto* pending = new PendingReply{webkit_script_message_reply_ref(reply),
                                     JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)))};
    self->handle(parts[2], pending);
    return TRUE;
}

void Bridge::remember_token(const std::string& token) {
    if (m_tokens.size() >= kMaxTokens) m_tokens.erase(m_tokens.begin());
    m_tokens.push_back(token);
}

bool Bridge::knows_token(const std::string& token) const {
    return std::find(m_tokens.begin(), m_tokens.end(), token) != m_tokens.end();
}

void Bridge::handle(const std::string& text, void* pending_ptr) {
    auto call = read_call(text);
    if (!call.ok()) {
        reply(pending_ptr, base::error(call.error()));
        return;
    }
    const std::string& kind = call->kind;
    const std::string& name = call->name;
    command::Json args = std::move(call->args);
    // Answers of pool commands arrive on other threads; replies are only ever sent from main.
    auto respond = [this, pending_ptr](base::Result<std::string> r) {
        if (on_main_thread()) {
            reply(pending_ptr, std::move(r));
        } else {
            post_main([this, pending_ptr, r = std::move(r)]() mutable { reply(pending_ptr, std::move(r)); });
        }
    };
    if (kind == "invoke") {
        if (!m_dispatcher.dispatch(name, std::move(args), respond))
            respond(base::error(command::unknown_command_error(name)));
    } else if (kind == "dialog" && m_dialogs) {
        m_dialogs(name, args, respond);
    } else if (kind == "window" && m_window) {
        m_window(name, args, respond);
    } else if (kind == "channel" && m_channel) {
        m_channel(name, args, respond);
    } else {
        respond(base::error("refused"));
    }
}

void Bridge::reply(void* pending_ptr, base::Result<std::string> result) {
    auto* p = static_cast<PendingReply*>(pending_ptr);
    uint64_t id = m_last_push + 1;
    ReplyPlan plan = plan_reply(std::move(result), id, m_view ? m_push_threshold : SIZE_MAX);
    JSCValue* value = jsc_value_new_string(p->context, plan.reply.c_str());
    webkit_script_message_reply_return_value(p->reply, value);
    g_object_unref(value);
    webkit_script_message_reply_unref(p->reply);
    g_object_unref(p->context);
    delete p;
    // After the reply: the page usually waits for the value when it comes, and keeps it a while
    // when it comes first.
    if (plan.pushed) {
        m_last_push = id;
        hand_over(id, std::move(*plan.pushed));
    }
}

// Through the page process's extension when it is loaded (a memory file, one copy into the
// page's string), else as a script's argument.
void Bridge::hand_over(uint64_t id, std::string json) {
    if (!m_view) return;
    int fd = m_page_extension ? sealed_file(json) : -1;
    if (fd < 0) {
        push_answer(m_view, id, json);
        return;
    }
    GUnixFDList* fds = g_unix_fd_list_new_from_array(&fd, 1);  // owns the descriptor now
    WebKitUserMessage* message = webkit_user_message_new_with_fd_list(
        kAnswerMessage, g_variant_new("(tt)", static_cast<guint64>(id), static_cast<guint64>(json.size())), fds);
    g_object_unref(fds);
    send_to_extension(m_view, message, [this, id, json = std::move(json)](WebKitWebView* view, const ExtensionReply& reply) {
        // A page process without the extension takes no such message: the other way from now on.
        if (reply.unhandled) m_page_extension = false;
        if (reply.name != kAnswerMessage) push_answer(view, id, json);
    });
}

void Bridge::attach(WebKitWebView* view) {
    m_view = view;
    m_view_gone.emplace(view, [this] { m_view = nullptr; });
}

void Bridge::load_page_extension(WebKitWebContext* context) {
    char* exe = g_file_read_link("/proc/self/exe", nullptr);
    if (!exe) return;
    char* dir = g_path_get_dirname(exe);
    for (const char* below : {"web-extensions", "../lib/kivo/web-extensions"}) {
        char* folder = g_build_filename(dir, below, nullptr);
        char* module = g_build_filename(folder, "libkivo-page.so", nullptr);
        bool found = g_file_test(module, G_FILE_TEST_IS_REGULAR);
        if (found) webkit_web_context_set_web_extensions_directory(context, folder);
        g_free(module);
        g_free(folder);
        if (found) break;
    }
    g_free(dir);
    g_free(exe);
}

void Bridge::emit(const std::string& event, const nlohmann::json& payload) {
    if (!m_view) return;
    std::string script = "window.__KIVO__&&window.__KIVO__._e(" +
                         nlohmann::json(event).dump() + "," +
                         payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + ")";
    webkit_web_view_evaluate_javascript(m_view, script.data(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace shell
