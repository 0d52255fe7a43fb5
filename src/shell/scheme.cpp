#include "shell/scheme.h"

#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <string>

namespace shell {
namespace {

void fail(WebKitURISchemeRequest* request, const std::string& message) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, message.c_str());
    // WebKit does not take over the error, so it is freed right after this call.
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
}

void on_request(WebKitURISchemeRequest* request, gpointer data) {
    const auto* table = static_cast<const assets::Table*>(data);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    // Only the one host exists; kivo://elsewhere/ is not ours to answer.
    if (!g_str_has_prefix(uri, "kivo://localhost/") && g_strcmp0(uri, "kivo://localhost") != 0) {
        fail(request, std::string("unknown host in ") + uri);
        return;
    }
    const char* path = webkit_uri_scheme_request_get_path(request);
    auto served = assets::serve(*table, path ? path : "/");
    if (!served.ok()) {
        fail(request, served.error());
        return;
    }
    if (served->fell_back) g_debug("kivo: %s answered with the start page", path);
    g_debug("kivo: served %s", served->served_path.c_str());

    // The bytes wrap the string's own buffer without copying it. The string therefore lives on the
    // heap until the last reference to the bytes goes, which can be after this function has
    // returned.
    auto* body = new std::string(std::move(served->body));
    GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                               [](gpointer p) { delete static_cast<std::string*>(p); },
                                               body);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    webkit_uri_scheme_response_set_content_type(response, served->content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", served->content_type.c_str());
    if (!served->csp.empty())
        soup_message_headers_append(headers, "Content-Security-Policy", served->csp.c_str());
    soup_message_headers_append(headers, "Cache-Control", served->cache_control.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
    webkit_uri_scheme_request_finish_with_response(request, response);
    // These drop only the local references: the response keeps the stream and the stream keeps the
    // bytes while WebKit still reads.
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

}  // namespace

void register_scheme(WebKitWebContext* context, const assets::Table& table) {
    // The const_cast only fits the table through gpointer; on_request casts it back to const.
    webkit_web_context_register_uri_scheme(context, "kivo", on_request,
                                           const_cast<assets::Table*>(&table), nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, "kivo");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "kivo");
}

}  // namespace shell
