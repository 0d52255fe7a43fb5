// What the window shell offers to the GTK-free units. The shell fills these in before any command
// runs; each may be called from any thread unless its comment says otherwise.
#pragma once

#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace command {

struct ShellHooks {
    // Send an application event ("kivo://...") with a JSON payload to every listener of the page.
    std::function<void(const std::string& event, const nlohmann::json& payload)> emit;
    // Ask the event loop to end with a status; passes only once quitting is allowed.
    std::function<void(int status)> exit;
    // End the event loop and start the application again as a new process.
    std::function<void()> restart;
    // Run a task on the main thread and wait for it (never call from the main thread).
    std::function<void(std::function<void()>)> run_on_main;
    // The desktop clipboard's text (the shell does the work on the main thread; call from any
    // other thread). Errors are readable texts.
    std::function<base::Status(const std::string& text)> clipboard_write;
    std::function<base::Result<std::string>()> clipboard_read;
    // Check the menu's theme or language item that matches the page's choice (main thread only).
    std::function<void(const std::string& theme)> sync_theme_menu;
    std::function<void(const std::string& lang)> sync_lang_menu;
};

// Hooks for the app without a window (tests and benchmarks): events go nowhere, exit and restart
// do nothing, and a task for the main thread runs where it is asked. The clipboard and menu hooks
// stay empty.
inline ShellHooks headless_hooks() {
    ShellHooks h;
    h.emit = [](const std::string&, const nlohmann::json&) {};
    h.exit = [](int) {};
    h.restart = [] {};
    h.run_on_main = [](std::function<void()> task) { task(); };
    return h;
}

}  // namespace command
