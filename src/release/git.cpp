/*
 * Finds the repository behind a folder by reading the disk, without starting git, and runs git for
 * the other release code. The search climbs to the nearest ".git" entry, follows a marker file to
 * the real git directory and then looks up the directory shared between worktrees. The runners
 * differ in environment and in how much of a failure they keep, but all end in run_git, which
 * counts the processes.
 */
#include "release/git.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

#include "base/os_error.h"
#include "base/unique_fd.h"
#include "release/files.h"
#include "release/text.h"

namespace release {
namespace {

// Relaxed order is enough because the number guards no other data.
std::atomic<uint64_t> g_git_processes{0};

constexpr size_t kMarkerLimit = 4096;

std::string join(const std::string& folder, std::string_view name) {
    // An absolute name replaces the folder, as git allows absolute paths in its marker files.
    if (!name.empty() && name.front() == '/') return std::string(name);
    if (folder.empty() || folder.back() == '/') return folder + std::string(name);
    return folder + "/" + std::string(name);
}

std::string parent_of(const std::string& path) {
    size_t slash = path.rfind('/');
    // "/a/b" gives "/a" and "/a" gives "/", so repeated calls on an absolute path end at "/".
    return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

// The whole content of a regular file; none when it cannot be opened or read, or when it is
// not a regular file (a FIFO opened here never blocks). `missing` tells apart its absence.
std::optional<std::string> read_text_file(const std::string& path, int extra_flags, bool* missing) {
    if (missing) *missing = false;
    base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | extra_flags));
    if (!fd) {
        // Only ENOENT counts as absence. A permission error leaves `missing` false, so
        // common_dir_of reports it instead of taking the git directory as the shared one.
        if (missing) *missing = errno == ENOENT;
        return std::nullopt;
    }
    struct stat st;
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    std::string data;
    char buf[8192];
    for (;;) {
        ssize_t n = ::read(fd.get(), buf, sizeof buf);
        // A signal may interrupt the read before any byte arrives; that is retried, not treated as
        // failure.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        data.append(buf, static_cast<size_t>(n));
    }
    return data;
}

base::Result<std::string> git_dir_from_marker(const std::string& folder, const std::string& marker) {
    // O_NOFOLLOW refuses a link put in the marker's place after git_context examined it.
    auto bytes = read_text_file(marker, O_NOFOLLOW, nullptr);
    if (!bytes || !base::valid_utf8(*bytes)) return base::error("unreadable-git-marker");
    std::string_view text = trim(*bytes);
    constexpr std::string_view kPrefix = "gitdir: ";
    if (!starts_with(text, kPrefix)) return base::error("invalid-git-marker");
    // A relative target counts from the folder holding the marker, not from the process's working
    // folder: in "/p/w", "gitdir: ../main/.git/worktrees/w" resolves to
    // "/p/main/.git/worktrees/w".
    auto dir = canonical_path(join(folder, text.substr(kPrefix.size())));
    if (!dir) return base::error("missing-git-dir");
    return *dir;
}

base::Result<std::string> common_dir_of(const std::string& git_dir) {
    bool missing = false;
    auto bytes = read_text_file(join(git_dir, "commondir"), 0, &missing);
    if (!bytes) {
        // An ordinary checkout has no "commondir" file, and its git directory is itself the shared
        // one. In a linked worktree the file usually holds "../..", which leads from
        // ".git/worktrees/w" back to ".git".
        if (missing) return git_dir;
        return base::error("unreadable-git-common-dir");
    }
    if (!base::valid_utf8(*bytes)) return base::error("unreadable-git-common-dir");
    auto dir = canonical_path(join(git_dir, trim(*bytes)));
    if (!dir) return base::error("missing-git-common-dir");
    return *dir;
}

std::vector<process::EnvChange> inspection_env(bool with_locale) {
    // Without optional locks, an inspection such as git status does not write a refreshed index or
    // get in the way of a git command running alongside. With prompts off, git fails instead of
    // waiting for credentials.
    std::vector<process::EnvChange> env{{"GIT_OPTIONAL_LOCKS", "0"}, {"GIT_TERMINAL_PROMPT", "0"}};
    if (with_locale) env.push_back({"LC_ALL", "C"});
    return env;
}

// The string is built within the same expression because trim may return a view into the decoded
// text.
std::string decoded(std::string_view bytes) { return std::string(trim(lossy_utf8(bytes))); }

}  // namespace

base::Result<GitContext> git_context(const std::string& requested) {
    auto root = canonical_path(requested);
    if (!root) return base::error("missing-project-root");
    struct stat st;
    if (::stat(root->c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return base::error("invalid-project-root");

    std::string current = *root;
    for (;;) {
        std::string marker = join(current, ".git");
        // Leaves `st` describing the entry found, and the type checks after the loop depend on it.
        // From "/p/a" the tries are "/p/a/.git", "/p/.git" and "/.git".
        if (::lstat(marker.c_str(), &st) == 0) break;
        // Absent or not inspectable (a folder we may not search): an outer repository may hold us.
        if (current == "/") return base::error("missing-git-root");
        current = parent_of(current);
    }
    std::string marker = join(current, ".git");
    std::string git_dir;
    // lstat reports the link itself, so a linked ".git" is refused even when its target is a valid
    // git directory.
    if (S_ISLNK(st.st_mode)) return base::error("unsafe-git-marker");
    if (S_ISDIR(st.st_mode)) {
        auto dir = canonical_path(marker);
        if (!dir) return base::error("missing-git-dir");
        git_dir = *dir;
    } else if (S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) <= kMarkerLimit) {
        TRY(git_dir, git_dir_from_marker(current, marker));
    } else {
        return base::error("invalid-git-marker");
    }
    TRY(std::string common_dir, common_dir_of(git_dir));
    auto top = canonical_path(current);
    if (!top) return base::error("missing-git-root");
    return GitContext{*top, git_dir, common_dir};
}

base::Result<process::Output> run_git(const GitCall& call) {
    std::vector<std::string> argv{"git", "-C", call.repo};
    argv.insert(argv.end(), call.args.begin(), call.args.end());
    // Counted before the start, so an attempt that fails to launch is included.
    g_git_processes.fetch_add(1, std::memory_order_relaxed);
    return process::run({.argv = std::move(argv),
                         .env = call.env,
                         .input = call.input,
                         .output_limit = call.output_limit});
}

uint64_t git_processes_started() { return g_git_processes.load(std::memory_order_relaxed); }

base::Result<std::string> git_checked(const std::string& repo, const std::vector<std::string>& args) {
    TRY(process::Output out,
        run_git({.repo = repo, .args = args, .env = {{"GIT_TERMINAL_PROMPT", "0"}, {"LC_ALL", "C"}}}));
    // Unlike the inspection runners, this one keeps git's own message on failure and does not set
    // GIT_OPTIONAL_LOCKS.
    if (out.exit_code == 0) return decoded(out.out);
    return base::error(decoded(out.err));
}

std::optional<std::string> git_run(const std::string& repo, const std::vector<std::string>& args,
                                   const std::optional<std::string>& input) {
    auto out = run_git({.repo = repo, .args = args, .env = inspection_env(true), .input = input});
    // A failed start and a non-zero exit look the same to the caller. Success without output is an
    // empty string, which still differs from none.
    if (!out.ok() || out->exit_code != 0) return std::nullopt;
    return decoded(out->out);
}

base::Result<std::string> git(const std::string& repo, const std::vector<std::string>& args) {
    if (auto out = git_run(repo, args)) return std::move(*out);
    std::string text = "git-inspection-failed: git";
    // Names only the arguments, joined without quoting; git's own error text was already dropped
    // by git_run.
    for (const auto& a : args) text += " " + a;
    return base::error(std::move(text));
}

bool git_is_ancestor(const std::string& repo, const std::string& ancestor,
                     const std::string& descendant) {
    std::vector<std::string> args{"merge-base", "--is-ancestor", "--end-of-options", ancestor,
                                  descendant};
    auto out = run_git({.repo = repo, .args = args, .env = inspection_env(false), .output_limit = 0});
    // git exits with 0 for an ancestor, 1 for none and another status for errors such as an
    // unknown commit, so false does not prove the commits unrelated. A commit counts as its own
    // ancestor.
    return out.ok() && out->exit_code == 0;
}

bool valid_commit(std::string_view text) {
    // Full SHA-1 or SHA-256 names only; abbreviations, branch names and anything starting with "-"
    // fail. Whether the commit exists is not checked.
    if (text.size() != 40 && text.size() != 64) return false;
    for (char c : text)
        if (!is_hex_digit(c)) return false;
    return true;
}

}  // namespace release
