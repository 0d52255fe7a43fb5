/*
 * Prepares what a shell starts with: its path, the changes to its environment and a folder of zsh
 * start-up files. The wrapper is built in order: find the app data folder, make a private "zsh"
 * folder in it, write the files, and only then answer the variables that send zsh there. A change
 * with a value sets a variable, and one without a value removes it. The folder helpers also serve
 * the staging of launcher scripts.
 */
#include <cstdlib>
#include <optional>
#include <utility>
#include <vector>
#include <string_view>

#include "base/app_data.h"
#include "pty/internal.h"
#include "pty/pty.h"
#include "base/utf8.h"
#include "secure_fs/secure_fs.h"

extern char** environ;

namespace pty {
namespace {

constexpr std::string_view kWrapperHeader =
    "# Vygenerováno Kivem — nesahat, přepisuje se při startu.\n";

// Builds one guarded source line, which is skipped when the user has no such file. The shell
// expands the variable when it runs, and ":-" falls back to $HOME when the variable is unset or
// empty.
std::string sourcing_user_file(std::string_view name) {
    std::string user_file = "\"${KIVO_USER_ZDOTDIR:-$HOME}/" + std::string(name) + "\"";
    return std::string(kWrapperHeader) + "[ -f " + user_file + " ] && . " + user_file + "\n";
}

// Each file sources the user's own file of the same name; the .zshrc first points ZDOTDIR back
// at the user's folder (so a login shell reads the user's .zlogin directly) and keeps pasted
// text from being drawn inverted.
std::vector<std::pair<std::string, std::string>> wrapper_files() {
    return {
        {".zshenv", sourcing_user_file(".zshenv")},
        {".zprofile", sourcing_user_file(".zprofile")},
        {".zlogin", sourcing_user_file(".zlogin")},
        {".zshrc", std::string(kWrapperHeader) +
                       "ZDOTDIR=\"${KIVO_USER_ZDOTDIR:-$HOME}\"\n"
                       "[ -f \"$ZDOTDIR/.zshrc\" ] && . \"$ZDOTDIR/.zshrc\"\n"
                       "# vložený text nezvýrazňovat inverzně (zsh má paste:standout)\n"
                       "zle_highlight=(paste:none)\n"},
    };
}

// Keeps an unset variable (no value) apart from one set to an empty string.
std::optional<std::string> env_value(const char* name) {
    const char* v = ::getenv(name);
    return v ? std::optional<std::string>(v) : std::nullopt;
}

}  // namespace

std::string shell_path() {
    auto shell = env_value("SHELL");
    if (shell && base::valid_utf8(*shell)) return *shell;
    return "/bin/zsh";
}

std::vector<process::EnvChange> terminal_env_changes() {
    std::vector<process::EnvChange> changes{{"TERM", "xterm-256color"},
                                            {"COLORTERM", "truecolor"}};
    // Agents' own settings of an outer session must not leak into agents started here.
    for (char** e = environ; e && *e; ++e) {
        std::string_view kv(*e);
        // Only the name is tested, so "CLAUDE_X=1" is removed while "X=CLAUDE" stays. An entry
        // without "=" is taken whole as a name.
        std::string_view name = kv.substr(0, kv.find('='));
        if (name.starts_with("CLAUDE")) changes.push_back({std::string(name), std::nullopt});
    }
    return changes;
}

base::Status make_private_dir(const std::string& path) {
    auto created = secure_fs::create_dir_no_symlinks(path);
    // A folder left from an earlier run is fine; its permissions are set again below either way.
    if (!created && created.error().code != EEXIST) return base::error(created.error().text);
    return secure_fs::set_private_dir_permissions(path);
}

std::vector<process::EnvChange> prepare_zsh_wrapper() {
    auto app_data = dirs_app_data();
    if (!app_data) return {};
    std::string dir = *app_data + "/zsh";
    if (!make_private_dir(dir)) return {};
    for (const auto& [name, text] : wrapper_files()) {
        // A failed write gives up on the whole wrapper, so ZDOTDIR is never pointed at an
        // incomplete set of files.
        if (!secure_fs::atomic_write_private(dir + "/" + name, text)) return {};
    }
    // ZDOTDIR wins over HOME. If it is set but empty, the empty value is passed on, and the ":-"
    // in the wrapper files turns it into $HOME.
    std::string user_dir = env_value("ZDOTDIR").value_or(env_value("HOME").value_or(""));
    return {{"KIVO_USER_ZDOTDIR", user_dir}, {"ZDOTDIR", base::lossy_utf8(dir)}};
}

base::Result<std::string> dirs_app_data() {
    auto xdg = env_value("XDG_DATA_HOME");
    auto home = env_value("HOME");
    // Checks first that the two variables yield a data home, so that their absence becomes an
    // error the caller can report.
    if (!base::data_home_from(xdg.value_or(""), home.value_or(""))) {
        return base::error("app data dir unavailable");
    }
    return base::app_data_dir();
}

}  // namespace pty
