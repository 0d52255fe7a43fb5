// What a release run takes from the process environment: the search path, login shell and home
// folder for finding the release tools, and the installed application's place that the ship's
// install check reads. Each is a plain value so that tests can run against their own.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace release {

struct ToolEnvironment {
    std::string path;                  // PATH; empty when absent
    std::optional<std::string> shell;  // SHELL
    std::optional<std::string> home;   // HOME
    std::chrono::milliseconds probe_limit{5000};  // how long the login shell may take
};

struct RunSettings {
    ToolEnvironment tools;
    // Handed to the install command as KIVO_INSTALL_PREFIX, so that it installs where the
    // check then looks: `version_file` below it.
    std::string install_prefix;
    std::string version_file;
};

ToolEnvironment tool_environment();
RunSettings run_settings_from_environment();

}  // namespace release
