/*
 * Builds run settings from the environment and the base install paths; an unset SHELL or HOME
 * stays distinct from an empty one.
 */
#include "release/runs/settings.h"

#include <cstdlib>

#include "base/install.h"

namespace release {

ToolEnvironment tool_environment() {
    auto read = [](const char* name) -> std::optional<std::string> {
        const char* v = std::getenv(name);
        if (!v) return std::nullopt;
        return std::string(v);
    };
    // `probe_limit` is not listed and keeps its default of 5000 ms.
    return {read("PATH").value_or(""), read("SHELL"), read("HOME")};
}

RunSettings run_settings_from_environment() {
    return {tool_environment(), base::install_prefix(), base::installed_version_file()};
}

}  // namespace release
