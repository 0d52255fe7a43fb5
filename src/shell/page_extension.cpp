// Loaded into the page's own process: the other half of large answers. The UI process hands a
// value's JSON over in a sealed memory file; this makes it one string of the page's world and
// gives it to the bridge's `_a(id, text)`. A script's string argument is converted and copied
// several times on its way here, which for a file of some MiB costs hundreds of milliseconds.
// It also keeps the page alive through a quit by signal (below).
#include <fcntl.h>
#include <gio/gunixfdlist.h>
#include <glib-unix.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <JavaScriptCore/JavaScript.h>
#include <webkit2/webkit-web-extension.h>

#include <algorithm>
#include <vector>

#include "base/strict_json.h"

namespace {

constexpr const char* kMessage = "kivo-answer";
constexpr const char* kOrigin = "kivo://localhost/";

// The script world of the page when the page is ours, else null; the caller releases it.
JSCContext* our_context(WebKitWebPage* page) {
    const char* uri = webkit_web_page_get_uri(page);
    if (!uri || !g_str_has_prefix(uri, kOrigin)) return nullptr;
    // Marked deprecated for pages split over processes, which this one never is (it has no
    // frames of other sites); a message reaches the page, and this is its way to the page's script.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    return webkit_frame_get_js_context(webkit_web_page_get_main_frame(page));
    G_GNUC_END_IGNORE_DEPRECATIONS
}

// A string of the page's world made from UTF-8 bytes in one step.
JSCValue* page_string(JSCContext* context, const char* data, gsize size) {
    GBytes* bytes = g_bytes_new_static(size ? data : "", size);
    JSCValue* text = jsc_value_new_string_from_bytes(context, bytes);
    g_bytes_unref(bytes);
    return text;
}

// Calls the bridge's method `name` with `args` (type, value pairs); false when the page has no
// bridge or the call threw. A listener's failure is the page's to report: the bridge catches each.
template <typename... Args>
bool call_bridge(JSCContext* context, const char* name, Args... args) {
    JSCValue* kivo = jsc_context_get_value(context, "__KIVO__");
    bool ok = jsc_value_is_object(kivo);
    if (ok) {
        JSCValue* result = jsc_value_object_invoke_method(kivo, name, args..., G_TYPE_NONE);
        if (result) g_object_unref(result);
        ok = jsc_context_get_exception(context) == nullptr;
        jsc_context_clear_exception(context);
    }
    g_object_unref(kivo);
    return ok;
}

// Hands the text to the page; false when the page is not ours or has no bridge. A value that is
// one string (a file's text) goes as that string, so the page has nothing to parse.
bool deliver(WebKitWebPage* page, guint64 id, const char* data, gsize size) {
    JSCContext* context = our_context(page);
    if (!context) return false;
    std::optional<std::string> value = strict_json::string_value(std::string_view(data, size));
    JSCValue* text = value ? page_string(context, value->data(), value->size()) : page_string(context, data, size);
    bool whole = value.has_value();
    value.reset();
    bool ok = call_bridge(context, "_a", G_TYPE_DOUBLE, static_cast<double>(id), JSC_TYPE_VALUE, text,
                          G_TYPE_BOOLEAN, whole);
    g_object_unref(text);
    g_object_unref(context);
    return ok;
}

// ("kivo-answer", (id, size)) with one file descriptor; answered with an empty reply once the
// page has the text, or an error the UI process falls back on.
gboolean on_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
    if (g_strcmp0(webkit_user_message_get_name(message), kMessage) != 0) return FALSE;
    GVariant* params = webkit_user_message_get_parameters(message);
    GUnixFDList* fds = webkit_user_message_get_fd_list(message);
    const char* failure = nullptr;
    if (!params || !g_variant_is_of_type(params, G_VARIANT_TYPE("(tt)")) || !fds ||
        g_unix_fd_list_get_length(fds) != 1) {
        failure = "malformed";
    } else {
        guint64 id = 0;
        guint64 size = 0;
        g_variant_get(params, "(tt)", &id, &size);
        int fd = g_unix_fd_list_get(fds, 0, nullptr);
        void* data = fd >= 0 && size > 0 ? mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0) : MAP_FAILED;
        if (fd >= 0) close(fd);
        if (data == MAP_FAILED) {
            failure = "unreadable";
        } else {
            if (!deliver(page, id, static_cast<const char*>(data), size)) failure = "undelivered";
            munmap(data, size);
        }
    }
    webkit_user_message_send_reply(message, webkit_user_message_new(failure ? failure : kMessage, nullptr));
    return TRUE;
}

// Channel batches: ("kivo-deliver", (meta, size, utf16)) with the memory file whose first `size`
// bytes are the batch's texts, in UTF-16 when `utf16` is set, else in ASCII. The UI process reuses a few such files, so each is mapped once and kept
// (found again by its inode); the texts become one string of the page's world in one step.
struct Mapping {
    dev_t dev;
    ino_t ino;
    const char* data;
    size_t size;
};
constexpr size_t kMappingsKept = 8;
std::vector<Mapping> g_mappings;  // the most recently used last

const Mapping* mapping_of(int fd) {
    struct stat st {};
    if (fstat(fd, &st) != 0 || st.st_size <= 0) return nullptr;
    for (auto it = g_mappings.begin(); it != g_mappings.end(); ++it) {
        if (it->dev != st.st_dev || it->ino != st.st_ino) continue;
        std::rotate(it, it + 1, g_mappings.end());
        return &g_mappings.back();
    }
    // The UI process seals each file's size, so a mapping of it never reaches past its end.
    if ((fcntl(fd, F_GET_SEALS) & F_SEAL_SHRINK) == 0) return nullptr;
    auto size = static_cast<size_t>(st.st_size);
    void* data = mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
    if (data == MAP_FAILED) return nullptr;
    if (g_mappings.size() >= kMappingsKept) {
        munmap(const_cast<char*>(g_mappings.front().data), g_mappings.front().size);
        g_mappings.erase(g_mappings.begin());
    }
    g_mappings.push_back({st.st_dev, st.st_ino, static_cast<const char*>(data), size});
    return &g_mappings.back();
}

// Hands the batch to the bridge's `_d(meta, texts)`; false when the page is not ours or has no bridge.
bool deliver_batch(WebKitWebPage* page, const char* meta, const char* data, gsize size) {
    JSCContext* context = our_context(page);
    if (!context) return false;
    JSCValue* texts = page_string(context, data, size);
    bool ok = call_bridge(context, "_d", G_TYPE_STRING, meta, JSC_TYPE_VALUE, texts);
    g_object_unref(texts);
    g_object_unref(context);
    return ok;
}

// The same for texts in UTF-16 (`units` code units): the page's string is a copy of them, with
// nothing to decode. The object API takes text as UTF-8 only, so this goes through the C API.
bool deliver_batch_utf16(WebKitWebPage* page, const char* meta, const JSChar* data, size_t units) {
    const char* uri = webkit_web_page_get_uri(page);
    if (!uri || !g_str_has_prefix(uri, kOrigin)) return false;
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    JSGlobalContextRef context = webkit_frame_get_javascript_global_context(webkit_web_page_get_main_frame(page));
    G_GNUC_END_IGNORE_DEPRECATIONS
    if (!context) return false;
    auto property = [&](JSObjectRef object, const char* name) -> JSValueRef {
        JSStringRef key = JSStringCreateWithUTF8CString(name);
        JSValueRef value = JSObjectGetProperty(context, object, key, nullptr);
        JSStringRelease(key);
        return value;
    };
    JSValueRef kivo = property(JSContextGetGlobalObject(context), "__KIVO__");
    if (!JSValueIsObject(context, kivo)) return false;
    JSObjectRef bridge = JSValueToObject(context, kivo, nullptr);
    JSValueRef method = property(bridge, "_d");
    if (!JSValueIsObject(context, method)) return false;
    JSObjectRef function = JSValueToObject(context, method, nullptr);
    if (!JSObjectIsFunction(context, function)) return false;
    JSStringRef meta_text = JSStringCreateWithUTF8CString(meta);
    JSStringRef texts = JSStringCreateWithCharacters(data, units);
    JSValueRef args[] = {JSValueMakeString(context, meta_text), JSValueMakeString(context, texts)};
    JSStringRelease(meta_text);
    JSStringRelease(texts);
    JSValueRef exception = nullptr;
    JSObjectCallAsFunction(context, function, bridge, 2, args, &exception);
    return exception == nullptr;
}

gboolean on_delivery(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
    if (g_strcmp0(webkit_user_message_get_name(message), "kivo-deliver") != 0) return FALSE;
    GVariant* params = webkit_user_message_get_parameters(message);
    GUnixFDList* fds = webkit_user_message_get_fd_list(message);
    const char* failure = nullptr;
    if (!params || !g_variant_is_of_type(params, G_VARIANT_TYPE("(stb)")) || !fds ||
        g_unix_fd_list_get_length(fds) != 1) {
        failure = "malformed";
    } else {
        const char* meta = nullptr;
        guint64 size = 0;
        gboolean utf16 = FALSE;
        g_variant_get(params, "(&stb)", &meta, &size, &utf16);
        int fd = g_unix_fd_list_get(fds, 0, nullptr);
        const Mapping* mapping = fd >= 0 ? mapping_of(fd) : nullptr;
        if (fd >= 0) close(fd);
        if (!mapping || size > mapping->size || (utf16 && size % 2 != 0)) failure = "unreadable";
        else if (utf16 ? !deliver_batch_utf16(page, meta, reinterpret_cast<const JSChar*>(mapping->data), size / 2)
                       : !deliver_batch(page, meta, mapping->data, size))
            failure = "undelivered";
    }
    webkit_user_message_send_reply(message, webkit_user_message_new(failure ? failure : "kivo-deliver", nullptr));
    return TRUE;
}

// A SIGTERM, SIGINT or SIGHUP for the whole process group or session (a logout, a shell's kill
// of the job the app leads) reaches this process with the app. Killed by it, the page would go
// before it could save the session, and the app would load it again instead of quitting. So the
// page's process hands the signal to the app, which quits as closing the window does, and ends
// when the app does (its connection to the app closes). The app's own copy of the signal, or this
// one, whichever comes first, starts the quit; the page takes one and lets the other pass.
WebKitWebPage* g_page = nullptr;  // the page the app is told through; null before it exists

struct Relayed {
    int number;
    const char* name;
};
constexpr Relayed kRelayed[] = {{SIGTERM, "SIGTERM"}, {SIGINT, "SIGINT"}, {SIGHUP, "SIGHUP"}};

gboolean on_signal(gpointer data) {
    const auto* sig = static_cast<const Relayed*>(data);
    if (!g_page) {
        // Nothing to save yet: the signal does what it would have done.
        ::signal(sig->number, SIG_DFL);
        ::raise(sig->number);
        return G_SOURCE_REMOVE;
    }
    webkit_web_page_send_message_to_view(g_page, webkit_user_message_new("kivo-signal", g_variant_new_string(sig->name)),
                                         nullptr, nullptr, nullptr);
    return G_SOURCE_CONTINUE;
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
    g_signal_connect(extension, "page-created", G_CALLBACK(+[](WebKitWebExtension*, WebKitWebPage* page, gpointer) {
                         g_signal_connect(page, "user-message-received", G_CALLBACK(on_message), nullptr);
                         g_signal_connect(page, "user-message-received", G_CALLBACK(on_delivery), nullptr);
                         g_page = page;
                         g_object_add_weak_pointer(G_OBJECT(page), reinterpret_cast<gpointer*>(&g_page));
                     }),
                     nullptr);
    for (const Relayed& sig : kRelayed) g_unix_signal_add(sig.number, on_signal, const_cast<Relayed*>(&sig));
}
