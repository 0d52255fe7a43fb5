/*
 * Builds the installed paths from one prefix, read from the environment on each call; an empty
 * variable counts as unset, and without HOME the prefix is "/.local".
 */
#include "base/install.h"

#include <cstdlib>

namespace base {

std::string install_prefix() {
    const char* prefix = std::getenv("KIVO_INSTALL_PREFIX");
    if (prefix && *prefix) return prefix;
    const char* home = std::getenv("HOME");
    return std::string(home && *home ? home : "") + "/.local";
}

std::string installed_binary() { return install_prefix() + "/bin/kivo"; }
std::string installed_version_file() { return install_prefix() + "/share/kivo/VERSION"; }
std::string installed_changelog() { return install_prefix() + "/share/kivo/CHANGELOG.md"; }

}  // namespace base
