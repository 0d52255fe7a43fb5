// Where the installed application lives: prefix $KIVO_INSTALL_PREFIX, default ~/.local, with
// bin/kivo, share/kivo/VERSION (the version, one line) and share/kivo/CHANGELOG.md. Release
// notes, the update check, the ship's install check and restart all use these paths.
#pragma once

#include <string>

namespace base {

std::string install_prefix();
std::string installed_binary();     // <prefix>/bin/kivo
std::string installed_version_file();  // <prefix>/share/kivo/VERSION
std::string installed_changelog();  // <prefix>/share/kivo/CHANGELOG.md

}  // namespace base
