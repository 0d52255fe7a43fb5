#include "shell/bridge.h"

#include <webkit2/webkit2.h>

#include <random>

#include "shell/bridge_js.h"
#include "shell/main_loop.h"

namespace shell {
namespace {

constexpr const char* kHandlerName = "kivo";
constexpr const char* kOrigin = "kivo://localhost/";

std::string random_token() {
    std::random_device rd;
    static constexpr char kHex[] = "0123456789abcdef";
    std::string t;
    for (int i = 0; i < 32; ++i) t += kHex[rd() & 15];
    return t;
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

void send_reply(PendingReply* p, const base::Result<std::string>& result) {
    std::string text = answer_text(result);
    JSCValue* value = jsc_value_new_string(p->context, text.c_str());
    webkit_script_message_reply_return_value(p->reply, value);
    g_object_unref(value);
    webkit_script_message_reply_unref(p->reply);
    g_object_unref(p->context);
    delete p;
}

}  // namespace

std::string bridge_script(const std::string& token) {
    std::string s(kBridgeJs);
    auto at = s.find("@KIVO_TOKEN@");
    if (at != std::string::npos) s.replace(at, 12, token);
    return s;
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
    call.token = msg.value("t", "");
    call.kind = msg.value("k", "");
    call.name = msg["c"].get<std::string>();
    call.args = msg.contains("a") ? std::move(msg["a"]) : command::Json::object();
    return call;
}

Bridge::Bridge(WebKitUserContentManager* manager, command::Dispatcher& dispatcher)
    : m_dispatcher(dispatcher), m_token(random_token()) {
    const char* allow[] = {"kivo://localhost/*", nullptr};
    std::string source = bridge_script(m_token);
    WebKitUserScript* script = webkit_user_script_new(
        source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(manager, script);
    webkit_user_script_unref(script);
    webkit_user_content_manager_register_script_message_handler_with_reply(manager, kHandlerName,
                                                                          nullptr);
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
    // Only the main frame of our own origin may call: the view must show kivo://localhost, and
    // the message must carry this process's token, which only the top frame's script holds.
    const char* uri = self->m_view ? webkit_web_view_get_uri(self->m_view) : nullptr;
    if (!uri || !g_str_has_prefix(uri, kOrigin) || !jsc_value_is_string(value)) {
        webkit_script_message_reply_return_error_message(reply, "refused");
        return TRUE;
    }
    char* text = jsc_value_to_string(value);
    auto* pending = new PendingReply{webkit_script_message_reply_ref(reply),
                                     JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)))};
    std::string message(text);
    g_free(text);
    self->handle(message, pending);
    return TRUE;
}

void Bridge::handle(const std::string& text, void* pending_ptr) {
    auto* pending = static_cast<PendingReply*>(pending_ptr);
    auto call = read_call(text);
    if (call.ok() && call->token != m_token) call = base::error("refused");
    if (!call.ok()) {
        send_reply(pending, base::error(call.error()));
        return;
    }
    const std::string& kind = call->kind;
    const std::string& name = call->name;
    command::Json args = std::move(call->args);
    // Answers of pool commands arrive on other threads; replies are only ever sent from main.
    auto respond = [pending](base::Result<std::string> r) {
        if (on_main_thread()) {
            send_reply(pending, r);
        } else {
            post_main([pending, r = std::move(r)] { send_reply(pending, r); });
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

void Bridge::emit(const std::string& event, const nlohmann::json& payload) {
    if (!m_view) return;
    std::string script = "window.__KIVO__&&window.__KIVO__._e(" +
                         nlohmann::json(event).dump() + "," +
                         payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + ")";
    webkit_web_view_evaluate_javascript(m_view, script.data(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace shell
