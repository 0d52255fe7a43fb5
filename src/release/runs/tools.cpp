/*
 * Looks up a command by its bare name and hands back both its canonical path and the PATH text it
 * was found on. Up to three PATH texts are tried in turn: the given one, the one a login shell
 * prints between two markers, and the given one extended with fixed folders. Each is split at
 * colons, cut down to absolute folders without repeats, and searched for the first executable
 * file. Nothing is cached, so a name missing from the given PATH can start a shell on each call.
 */
#include "release/runs/tools.h"

#include <sys/stat.h>

#include <vector>

#include "base/process.h"
#include "release/files.h"
#include "release/text.h"

namespace release {
namespace {

constexpr std::string_view kBegin = "__KIVO_RELEASE_PATH_BEGIN__";
constexpr std::string_view kEnd = "__KIVO_RELEASE_PATH_END__";
constexpr size_t kProbeOutputLimit = 65536;

// Empty parts are kept: "/a::/b" gives "/a", "" and "/b", and an empty text gives one empty part;
// the checks for absolute folders drop them later. The parts point into `path`, which must outlive
// them.
std::vector<std::string_view> split_path(std::string_view path) {
    std::vector<std::string_view> parts;
    for (size_t start = 0; start <= path.size();) {
        size_t end = path.find(':', start);
        if (end == std::string_view::npos) end = path.size();
        parts.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

// A folder as a list of components, so that "/usr/bin", "/usr/bin/" and "/usr//bin" compare equal.
std::vector<std::string_view> components(std::string_view folder) {
    // Only empty and "." components go; ".." stays and links are not resolved, so two names of one
    // folder can still count as different.
    std::vector<std::string_view> out;
    for (size_t start = 0; start < folder.size();) {
        size_t end = folder.find('/', start);
        if (end == std::string_view::npos) end = folder.size();
        std::string_view c = folder.substr(start, end - start);
        if (!c.empty() && c != ".") out.push_back(c);
        start = end + 1;
    }
    return out;
}

bool absolute(std::string_view folder) { return !folder.empty() && folder.front() == '/'; }

// Appends the absolute folders of `folders` that are not yet in `kept` (equal as paths).
void add_folders(std::vector<std::string>& kept, const std::vector<std::string>& folders) {
    for (const auto& f : folders) {
        if (!absolute(f)) continue;
        bool seen = false;
        for (const auto& k : kept) seen = seen || components(k) == components(f);
        if (!seen) kept.push_back(f);
    }
}

std::string join_folders(const std::vector<std::string>& folders) {
    std::string out;
    for (const auto& f : folders) {
        if (!out.empty()) out += ':';
        out += f;
    }
    return out;
}

// stat follows links, so a link to an executable file counts. One of the three execute bits is
// enough, whether or not it applies to this user.
bool executable_file(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0;
}

// The first executable of that name on `path`: where it was found, and its canonical path.
struct Found {
    std::string at;
    std::string canonical;
};
std::optional<Found> first_on_path(std::string_view name, std::string_view path) {
    for (auto folder : split_path(path)) {
        if (!absolute(folder)) continue;
        std::string candidate = std::string(folder) + "/" + std::string(name);
        if (!executable_file(candidate)) continue;
        auto canonical = canonical_path(candidate);
        // The search ends here rather than going on to a later folder: the first executable match
        // decides, even when it cannot be resolved.
        if (!canonical) return std::nullopt;
        return Found{std::move(candidate), std::move(*canonical)};
    }
    return std::nullopt;
}

std::optional<ResolvedTool> found_on(std::string_view name, std::string search_path) {
    auto found = first_on_path(name, search_path);
    if (!found) return std::nullopt;
    return ResolvedTool{std::move(found->canonical), std::move(search_path), std::move(found->at)};
}

bool is_directory(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::string safe_tool_path(std::string_view path) {
    std::vector<std::string> folders;
    for (auto part : split_path(path)) folders.emplace_back(part);
    std::vector<std::string> kept;
    add_folders(kept, folders);
    return join_folders(kept);
}

std::optional<std::string> executable_on_path(std::string_view name, std::string_view path) {
    auto found = first_on_path(name, path);
    if (!found) return std::nullopt;
    return std::move(found->canonical);
}

std::optional<size_t> subslice_position(std::string_view bytes) {
    size_t at = bytes.find(kEnd);
    if (at == std::string_view::npos) return std::nullopt;
    return at;
}

std::string login_shell_probe_command(std::string_view shell_path) {
    // Without a slash rfind gives npos, and adding 1 wraps to 0, so the whole text is taken as the
    // file name.
    std::string_view file = shell_path.substr(shell_path.rfind('/') + 1);
    std::string printf_part = "printf '\\n" + std::string(kBegin) + "%s" + std::string(kEnd) + "\\n' ";
    // fish holds PATH as a list, which would reach printf as several arguments; joined with colons
    // it is a single one, as in other shells.
    if (file == "fish") return printf_part + "(string join : $PATH)";
    return printf_part + "\"$PATH\"";
}

std::optional<std::string> login_shell_path(const ToolEnvironment& env) {
    std::string shell = env.shell && absolute(*env.shell) ? *env.shell : "/bin/zsh";
    if (!executable_file(shell)) return std::nullopt;
    std::optional<std::string> cwd;
    if (env.home && is_directory(*env.home)) cwd = *env.home;
    // Its own process group: a login script that starts helpers, or waits for a terminal that
    // is not there, is ended as a whole when the time limit passes.
    auto out = process::run({.argv = {shell, "-lic", login_shell_probe_command(shell)},
                             .cwd = cwd,
                             .timeout = env.probe_limit,
                             .new_process_group = true,
                             .output_limit = kProbeOutputLimit});
    if (!out || out->timed_out || out->exit_code != 0) return std::nullopt;
    std::string_view bytes = out->out;
    // Login scripts may print text of their own first, so the last begin marker counts, and the
    // end marker is looked for only after it.
    size_t begin = bytes.rfind(kBegin);
    if (begin == std::string_view::npos) return std::nullopt;
    std::string_view after = bytes.substr(begin + kBegin.size());
    auto end = subslice_position(after);
    if (!end) return std::nullopt;
    return lossy_utf8(after.substr(0, *end));
}

base::Result<ResolvedTool> resolve_release_executable(std::string_view name, const ToolEnvironment& env) {
    std::string app_path = safe_tool_path(env.path);
    if (auto tool = found_on(name, app_path)) return std::move(*tool);
    if (auto shell_path = login_shell_path(env)) {
        if (auto tool = found_on(name, safe_tool_path(*shell_path))) return std::move(*tool);
    }
    // The given folders have been searched already, but they stay in front so that the tool's
    // `search_path` still has them beside the fixed ones.
    std::vector<std::string> folders;
    for (auto part : split_path(env.path)) folders.emplace_back(part);
    folders.push_back("/opt/homebrew/bin");
    folders.push_back("/usr/local/bin");
    if (env.home) {
        for (auto sub : {".local/bin", ".cargo/bin", ".volta/bin"})
            folders.push_back(*env.home + (env.home->ends_with('/') ? "" : "/") + sub);
    }
    std::vector<std::string> kept;
    add_folders(kept, folders);
    // A colon can only come in through `home`: with "/a:b" the joined text would read as "/a" and
    // "b/.local/bin", which are not the folders meant. The whole fallback is then skipped.
    bool joinable = true;
    for (const auto& f : kept) joinable = joinable && f.find(':') == std::string::npos;
    if (joinable) {
        if (auto tool = found_on(name, join_folders(kept))) return std::move(*tool);
    }
    return base::error("release-tool-unavailable:" + std::string(name));
}

}  // namespace release
