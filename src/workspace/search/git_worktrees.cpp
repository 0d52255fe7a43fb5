// Sibling worktrees: work that agents do in other worktrees of the project's repository, found
// through git so that those files open directly from the palette.
#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <set>

#include "base/process.h"
#include "base/utf8.h"
#include "secure_fs/secure_fs.h"
#include "workspace/search/palette_files.h"
#include "workspace/walk/tree_walk.h"

namespace workspace {
namespace {

// Folds a failed resolution into nullopt, so callers skip the path. Paths go through here before
// relative_to or == sees them, as those compare text alone.
std::optional<std::string> canonical(const std::string& path) {
    auto c = secure_fs::canonical_existing(path, std::nullopt);
    if (!c) return std::nullopt;
    return std::move(*c);
}

// `path` below `base` as a relative path ("" for the base itself); none when it is not below.
std::optional<std::string> relative_to(const std::string& path, const std::string& base) {
    if (path == base) return std::string();
    // The closing slash keeps "/a/bc" from counting as below "/a/b". The base "/" already has one,
    // and "//" would match nothing.
    std::string prefix = base.ends_with('/') ? base : base + "/";
    if (!path.starts_with(prefix)) return std::nullopt;
    return path.substr(prefix.size());
}

// The committer time of the folder's HEAD. A git failure, or text that is not a number to its last
// character, gives 0, which sorts the worktree behind those with a later time.
int64_t commit_time(const std::string& folder) {
    auto text = git_text(folder, {"log", "-1", "--format=%ct"});
    if (!text) return 0;
    int64_t value = 0;
    auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), value);
    if (ec != std::errc() || end != text->data() + text->size()) return 0;
    return value;
}

// lstat judges a link as a link, so one that points at a regular file is refused too.
bool is_regular_no_follow(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

std::optional<std::string> git_bytes(const std::string& folder,
                                     const std::vector<std::string>& args) {
    std::vector<std::string> argv{"git"};
    argv.insert(argv.end(), args.begin(), args.end());
    auto ran = process::run({.argv = std::move(argv), .cwd = folder});
    if (!ran || !ran->success()) return std::nullopt;
    return std::move(ran->out);
}

// Meant for short answers such as a time or a hash. Path lists take git_bytes instead, since
// trimming could cut blanks that belong to a name.
std::optional<std::string> git_text(const std::string& folder,
                                    const std::vector<std::string>& args) {
    auto bytes = git_bytes(folder, args);
    if (!bytes) return std::nullopt;
    return std::string(base::trim(base::lossy_utf8(*bytes)));
}

std::vector<std::string> git_nul_paths(std::string_view bytes) {
    std::vector<std::string> paths;
    size_t start = 0;
    while (start < bytes.size()) {
        size_t end = bytes.find('\0', start);
        // A last piece without its NUL runs to the end of the bytes; start then passes the size
        // and the loop stops.
        if (end == std::string_view::npos) end = bytes.size();
        if (end > start) paths.push_back(base::lossy_utf8(bytes.substr(start, end - start)));
        start = end + 1;
    }
    return paths;
}

std::vector<std::string> git_changed_paths(const std::string& folder, const std::string& revision) {
    // With -z git leaves unusual names unquoted and ends each with a NUL, the form git_nul_paths
    // splits.
    auto bytes = git_bytes(folder, {"diff", "--no-ext-diff", "--no-textconv", "--name-only", "-z",
                                    "--diff-filter=ACMR", revision});
    if (!bytes) return {};
    return git_nul_paths(*bytes);
}

// An empty field ends a record: "worktree /w", "HEAD abc" and an empty field give one entry with
// folder "/w" and head "abc". Other fields, such as the branch, are passed over.
std::vector<GitWorktree> parse_worktree_list(std::string_view bytes) {
    std::vector<GitWorktree> out;
    GitWorktree record;
    bool has_path = false, has_head = false;
    auto end_record = [&] {
        // A bare repository is listed without a HEAD field, so it is dropped here.
        if (has_path && has_head) out.push_back(record);
        record = {};
        has_path = has_head = false;
    };
    size_t start = 0;
    while (start < bytes.size()) {
        size_t end = bytes.find('\0', start);
        if (end == std::string_view::npos) end = bytes.size();
        std::string_view field = bytes.substr(start, end - start);
        if (field.empty())
            end_record();
        else if (field.starts_with("worktree "))
            record.folder = field.substr(9), has_path = true;
        else if (field.starts_with("HEAD "))
            record.head = field.substr(5), has_head = true;
        start = end + 1;
    }
    // Keeps a last record that no empty field closed. After a closed one both flags are false and
    // nothing is added.
    end_record();
    return out;
}

bool path_less(std::string_view a, std::string_view b) {
    // Cuts the next component off the front of `rest`, skipping repeated slashes. An empty result
    // means the path has run out.
    auto next = [](std::string_view& rest) {
        while (rest.starts_with('/')) rest.remove_prefix(1);
        size_t slash = rest.find('/');
        std::string_view part = rest.substr(0, slash);
        rest.remove_prefix(slash == std::string_view::npos ? rest.size() : slash);
        return part;
    };
    // A leading '/' is a component of its own (the root), which sorts before any name.
    bool a_abs = a.starts_with('/'), b_abs = b.starts_with('/');
    if (a_abs != b_abs) return a_abs;
    while (true) {
        std::string_view pa = next(a), pb = next(b);
        // The path that runs out first sorts first, "a" before "a/b". Equal paths give false, as
        // std::sort requires.
        if (pa.empty() || pb.empty()) return pa.empty() && !pb.empty();
        if (pa != pb) return pa < pb;
    }
}

// Gathers, from each other worktree, paths that differ from the root's HEAD, are uncommitted or
// are untracked. A path already taken is not taken again, so the most recently committed worktree
// wins. `root` must be canonical, because it is compared as text with the canonical top.
std::vector<WorktreeFile> development_worktree_files(const std::string& root, size_t max) {
    std::vector<WorktreeFile> files;
    // The repository's top and its HEAD from one git process: each process is slow to start on
    // a busy machine, and the list waits for this answer. git fails the whole question when
    // HEAD is not a commit yet, as it would fail the second question alone.
    auto answer = git_text(root, {"rev-parse", "--show-toplevel", "HEAD"});
    if (!answer) return files;
    // HEAD's hash is the last line, so searching from the back keeps a folder name with a line
    // break in it whole.
    size_t newline = answer->rfind('\n');
    if (newline == std::string::npos) return files;
    auto top = canonical(std::string(base::trim(std::string_view(*answer).substr(0, newline))));
    if (!top) return files;
    const std::string head(base::trim(std::string_view(*answer).substr(newline + 1)));
    if (head.empty()) return files;
    auto below = relative_to(root, *top);
    if (!below) return files;

    std::vector<GitWorktree> worktrees;
    if (auto list = git_bytes(*top, {"worktree", "list", "--porcelain", "-z"})) {
        for (auto& w : parse_worktree_list(*list)) {
            auto folder = canonical(w.folder);
            if (!folder || *folder == *top) continue;
            w.folder = std::move(*folder);
            w.commit_time = commit_time(w.folder);
            worktrees.push_back(std::move(w));
        }
    }
    std::sort(worktrees.begin(), worktrees.end(), [](const GitWorktree& x, const GitWorktree& y) {
        if (x.commit_time != y.commit_time) return x.commit_time > y.commit_time;
        return path_less(x.folder, y.folder);
    });

    std::set<std::string> taken;
    for (const auto& w : worktrees) {
        if (files.size() >= max) break;
        // The root's own place in the other worktree: root /r/app in a repository at /r becomes
        // /w/app for the worktree /w.
        auto counterpart = canonical(below->empty() ? w.folder : join_path(w.folder, *below));
        struct stat st;
        if (!counterpart || ::stat(counterpart->c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            continue;
        // The three dots compare with the merge base of the two commits, so commits made only on
        // the root's side do not show up as changes here.
        std::vector<std::string> changed = git_changed_paths(w.folder, head + "..." + w.head);
        // A diff against HEAD covers staged and unstaged edits alike.
        for (auto& p : git_changed_paths(w.folder, "HEAD")) changed.push_back(std::move(p));
        if (auto untracked =
                git_bytes(w.folder, {"ls-files", "--others", "--exclude-standard", "-z"}))
            for (auto& p : git_nul_paths(*untracked)) changed.push_back(std::move(p));

        for (const auto& p : changed) {
            if (files.size() >= max) break;
            // Cuts git's path down to the root's folder: with `below` as "app", "app/x.c" becomes
            // "x.c" and "lib/y.c" is dropped.
            auto rel = below->empty() ? std::optional(p) : relative_to(p, *below);
            if (!rel || rel->empty() || taken.count(*rel)) continue;
            std::string candidate = join_path(*counterpart, *rel);
            // A path from the commit comparison may since have been deleted in the working tree.
            if (!is_regular_no_follow(candidate)) continue;
            auto real = canonical(candidate);
            // A folder on the way may still be a link, so a file that resolves outside the
            // counterpart is left out.
            if (!real || !relative_to(*real, *counterpart)) continue;
            // Marked only after the checks pass, so an older worktree can still supply a path that
            // failed here.
            taken.insert(*rel);
            files.push_back({*rel, std::move(*real)});
        }
    }
    return files;
}

}  // namespace workspace
