/*
 * Lets a WebDriver session control the existing window. Enabling it allows automation on the web
 * context and registers a handler that, once a session starts, gives it the application's name and
 * version and connects a second handler that supplies the view.
 */
#include "shell/automation.h"

#include <webkit2/webkit2.h>

namespace shell {

void enable_automation(WebKitWebContext* context, WebKitWebView* view, const AppContext& app) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    // The handlers are captureless lambdas, as conversion to a C callback requires, and their one
    // user-data slot carries the view. The context is therefore reached through this static
    // pointer, and must still exist when a session starts.
    static const AppContext* info_source = &app;
    g_signal_connect(context, "automation-started",
                     G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer v) {
                         WebKitApplicationInfo* info = webkit_application_info_new();
                         webkit_application_info_set_name(info, info_source->product);
                         webkit_application_info_set_version(info, KIVO_VERSION_MAJOR, KIVO_VERSION_MINOR, KIVO_VERSION_PATCH);
                         webkit_automation_session_set_application_info(session, info);
                         webkit_application_info_unref(info);
                         // Every browsing context the driver asks for is the window's own view.
                         g_signal_connect(session, "create-web-view",
                                          G_CALLBACK(+[](WebKitAutomationSession*, gpointer target) {
                                              return static_cast<WebKitWebView*>(target);
                                          }),
                                          v);
                     }),
                     view);
}

}  // namespace shell
