// Files dragged onto the window from a file manager. WebKitGTK hands a page dropped files
// without their paths, so the shell takes such drags itself and reports them to the page as
// one event with a phase, the local paths and the pointer position in page pixels. Drags that
// start inside the page, and drags that carry no file list, stay WebKit's.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

typedef struct _WebKitWebView WebKitWebView;

namespace shell {

// The event the page receives: {"phase": "enter"|"over"|"drop"|"leave", "paths": [...], "x", "y"}.
inline constexpr const char kDropEvent[] = "kivo://file-drop";

// The absolute local paths of a text/uri-list's URIs: only file:// URIs without a host (or with
// "localhost") count; every other URI, and anything that does not decode to an absolute path,
// is left out.
std::vector<std::string> local_paths(const std::vector<std::string>& uris);

// Takes file drags on the view; `emit` sends the page's event (main thread).
void install_file_drop(WebKitWebView* view, std::function<void(const nlohmann::json&)> emit);

}  // namespace shell
