// The generated application context: the compiled-in configuration and front-end assets, checked
// once at start on a thread of its own with an 8 MiB stack.
#pragma once

#include <string>

#include "base/result.h"
#include "shell/assets.h"
#include "shell/version.h"

namespace shell {

struct WindowConfig {
    const char* label = "main";
    const char* title = "Kivo";
    int width = 1360;
    int height = 860;
    int min_width = 800;
    int min_height = 520;
};

struct AppContext {
    const char* product = "Kivo";
    const char* identifier = "com.brenhol.kivo";
    const char* version = KIVO_VERSION;
    const char* description = "Kivo \u2014 osobn\u00ed code editor";
    const char* start_url = "kivo://localhost/";
    WindowConfig window;
    assets::Table assets;
};

base::Result<AppContext> make_context(const assets::Table& table);

// Runs `make_context` on a new thread with an 8 MiB stack and waits for it. A thread that cannot
// be created is a fatal start-up error; a failed context ends the process with status 101.
AppContext build_context_or_exit(const assets::Table& table);

}  // namespace shell
