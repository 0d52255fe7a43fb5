// Owners for the GLib objects the desktop services use: a reference to a GObject, a GError, a
// GVariant and a string GLib allocated. Each frees its value on destruction.
#pragma once

#include <glib-object.h>
#include <glib.h>

#include <memory>
#include <string>

namespace platform {

struct GObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct GErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

struct GVariantUnref {
    void operator()(GVariant* value) const { g_variant_unref(value); }
};
using GVariantPtr = std::unique_ptr<GVariant, GVariantUnref>;

struct GFree {
    void operator()(gpointer data) const { g_free(data); }
};
using GCharPtr = std::unique_ptr<gchar, GFree>;

// The message of a GError that a call filled in, or `fallback` when the call left none.
inline std::string error_message(const GErrorPtr& error, const char* fallback) {
    return error && error->message ? std::string(error->message) : std::string(fallback);
}

}  // namespace platform
