/*
 * Builds, inspects and removes the detached git worktree in which a run's commands work.
 * Preparation has a fixed order: the worktree is added at the plan's head, the declared folders
 * are linked in, the selected changes are stacked, and what git then reports must be empty.
 * Nothing is kept in memory: the path is derived from the common dir and the run id, so later
 * calls find the same folder. Status and removal both have to account for the links, which git
 * sees as untracked entries.
 */
#include "release/runs/staging.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>

#include "base/os_error.h"
#include "release/chain.h"
#include "release/runs/progress.h"
#include "release/text.h"
#include "secure_fs/secure_fs.h"

namespace release {
namespace {

// The committer of stacking merges; the system's own commits carry a reserved address.
const std::vector<std::string> kMergeIdentity{"-c", "user.name=Kivo Release", "-c",
                                              "user.email=release@kivo.invalid"};

// Follows symbolic links, so a dangling link counts as absent here, unlike in lexists.
bool exists_following(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// Looks at the name itself: a dangling link still occupies its place, and symlink() would fail on
// it.
bool lexists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// lstat does not follow a final link, so a symbolic link to a folder is refused.
bool real_directory(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Equal as paths: component by component, so doubled or trailing separators do not matter.
bool same_path(std::string a, std::string b) {
    while (a.size() > 1 && a.back() == '/') a.pop_back();
    while (b.size() > 1 && b.back() == '/') b.pop_back();
    // lexically_normal works on the text alone, without the disk, and keeps a trailing separator
    // as an empty last component, which is why the loops above strip it first.
    return std::filesystem::path(a).lexically_normal() == std::filesystem::path(b).lexically_normal();
}

// "/a/b" gives "/a"; "/a" and a name without any slash both give "/".
std::string parent_of(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

// Every component a plain name: not absolute, no ".." anywhere and no leading "."; a "." inside
// and doubled separators are dropped as a path reading drops them.
bool plain_relative(std::string_view entry) {
    // front() needs a non-empty entry; parse_staging_links refuses empty text before calling.
    if (entry.front() == '/') return false;
    bool first = true;
    // With "a/./b" the "a" clears `first`, so the later "." passes, while "./a" is refused at its
    // first component. A trailing slash only yields one empty component, as the loop still runs
    // once at start == size.
    for (size_t start = 0; start <= entry.size();) {
        size_t end = entry.find('/', start);
        if (end == std::string_view::npos) end = entry.size();
        std::string_view c = entry.substr(start, end - start);
        if (c == "..") return false;
        if (c == "." && first) return false;
        if (!c.empty()) first = false;
        start = end + 1;
    }
    return true;
}

// readlink neither terminates its text nor reports that it was cut, so a result filling the whole
// buffer counts as possibly truncated and gives none.
std::optional<std::string> link_target(const std::string& path) {
    std::string buf(4096, '\0');
    ssize_t n = ::readlink(path.c_str(), buf.data(), buf.size());
    if (n < 0 || static_cast<size_t>(n) >= buf.size()) return std::nullopt;
    buf.resize(static_cast<size_t>(n));
    return buf;
}

// The link's text must equal the project folder's canonical path, which is what link_folder
// writes. A link that reaches the same folder by a relative or different path is not recognised
// and stays visible in the status.
bool is_staging_link(const std::string& worktree, const std::string& project_root, std::string_view rel) {
    std::string place = worktree + "/" + std::string(rel);
    struct stat st;
    if (::lstat(place.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return false;
    auto target = link_target(place);
    auto own = canonical_path(project_root + "/" + std::string(rel));
    return target && own && *target == *own;
}

// Brings one item's commit into the worktree's HEAD. The checks read the project's repository and
// the merge runs in the worktree; both share one object store, so commit ids are valid in either.
base::Status stack_change(const PreparedReleaseCheck& p, const std::string& w, const ReleaseItem& item) {
    const std::string& root = p.context.root;
    const std::string& c = item.commit;
    TRY(std::string head, git_checked(w, {"rev-parse", "HEAD"}));
    // An earlier item may already have brought this commit in through its history; then there is
    // nothing left to merge.
    if (git_is_ancestor(w, c, head)) return {};
    TRY(std::string base, chain_base(root, p.current_tag, c, item.dependencies));
    // Oldest first along first parents, so the item's own commit must come out as the last line.
    TRY(std::string chain, git_checked(root, {"rev-list", "--reverse", "--first-parent", "--end-of-options",
                                              base + ".." + c}));
    if (chain.empty()) return base::error("empty-release-candidate");
    TRY(auto merge, foreign_chain_merge(root, base, c, p.head));
    if (merge) return base::error("merge-release-candidate");
    std::string_view last = chain;
    // Without a newline rfind gives npos, and npos + 1 wraps to 0, so a single-commit chain is
    // taken whole. A final newline in the output would leave `last` empty and fail the comparison
    // below.
    last = last.substr(last.rfind('\n') + 1);
    if (last != c) return base::error("release-candidate-not-integrated");
    TRY(head, git_checked(w, {"rev-parse", "HEAD"}));
    // With HEAD at A and an item B built on A, HEAD simply moves to B. A next item C that also
    // forked from A cannot fast-forward and gets a merge commit with parents B and C.
    if (git_is_ancestor(w, head, c)) {
        TRY(std::string ignored, git_checked(w, {"merge", "--ff-only", "--end-of-options", c}));
    } else {
        // The -c options must stand before the subcommand; they make the merge independent of the
        // user's configured identity.
        std::vector<std::string> args = kMergeIdentity;
        args.insert(args.end(), {"merge", "--no-ff", "--no-edit", "--end-of-options", c});
        TRY(std::string ignored, git_checked(w, args));
    }
    TRY(head, git_checked(w, {"rev-parse", "HEAD"}));
    if (!git_is_ancestor(w, c, head)) return base::error("release-candidate-not-integrated");
    return {};
}

base::Status link_folder(const PreparedReleaseCheck& p, const std::string& w, const std::string& link) {
    auto target = canonical_path(p.context.root + "/" + link);
    if (!target) return {};  // the project has no such folder: nothing to link
    struct stat st;
    if (::stat(target->c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return base::error("invalid-release-staging-link");
    std::string place = w + "/" + link;
    // Whatever already has this name, a tracked file included, is refused rather than replaced.
    if (lexists(place)) return base::error("unsafe-release-staging-link");
    // The parent must be a real folder of the worktree: a tracked symbolic link on the way
    // would put the link somewhere else.
    std::string parent = parent_of(place);
    // real_directory looks only at the last component; comparing resolved paths also catches a
    // link higher up. Missing parents are not created: for "web/cache" the worktree must already
    // contain "web".
    auto real_parent = canonical_path(parent);
    auto real_worktree = canonical_path(w);
    if (!real_directory(parent) || !real_parent || !real_worktree || !secure_fs::is_under(*real_parent, *real_worktree))
        return base::error("unsafe-release-staging-link");
    if (::symlink(target->c_str(), place.c_str()) != 0) return base::os_error();
    return {};
}

}  // namespace

std::string staging_workspace(const std::string& common_dir, std::string_view run_id) {
    return common_dir + "/" + std::string(kRunsRelative) + "/" + std::string(run_id) + ".worktree";
}

base::Result<std::vector<std::string>> parse_staging_links(const std::string& root, const Json& contract) {
    const Json* staging = member(contract, "staging");
    if (!staging) return std::vector<std::string>{};
    const Json* links = staging->is_object() ? member(*staging, "links") : nullptr;
    // The limit of 8 counts entries before repeats are folded. An empty array is valid, but a
    // `staging` without `links` is not.
    if (!links || !links->is_array() || links->size() > 8) return base::error("invalid-release-staging");
    std::set<std::string> sorted;
    for (const Json& entry : *links) {
        if (!entry.is_string()) return base::error("invalid-release-staging");
        const std::string& text = entry.get_ref<const std::string&>();
        if (text.empty() || text == ".") return base::error("invalid-release-staging");
        if (!plain_relative(text)) return base::error("unsafe-release-staging-link");
        // An entry must be ignored by git and must match nothing tracked, as tracked content would
        // be checked out at the very place the link needs.
        if (!git_run(root, {"check-ignore", "-q", "--", text})) return base::error("unsafe-release-staging-link");
        if (git_run(root, {"ls-files", "--error-unmatch", "--", text}))
            return base::error("unsafe-release-staging-link");
        sorted.insert(text);
    }
    return std::vector<std::string>(sorted.begin(), sorted.end());
}

base::Result<std::string> staging_status(const std::string& worktree, const std::string& project_root) {
    std::vector<std::string> args{"status", "--porcelain=v1", "-z", "--untracked-files=normal"};
    // With -z paths arrive unquoted, so they can be compared with real names; the environment
    // stops git from prompting and keeps its messages untranslated.
    TRY(process::Output out, run_git({.repo = worktree, .args = args,
                                      .env = {{"GIT_TERMINAL_PROMPT", "0"}, {"LC_ALL", "C"}}}));
    if (out.exit_code != 0) return base::error(std::string(trim(lossy_utf8(out.err))));
    // NUL-separated entries "XY path"; a rename or copy is followed by its original path.
    std::string shown;
    std::string_view rest = out.out;
    while (!rest.empty()) {
        size_t nul = rest.find('\0');
        std::string_view entry = rest.substr(0, nul);
        rest = nul == std::string_view::npos ? std::string_view() : rest.substr(nul + 1);
        // In "R  new\0old\0" the second field has no status letters and would otherwise be read as
        // an entry of its own.
        if (entry.size() >= 3 && (entry[0] == 'R' || entry[0] == 'C')) {
            size_t next = rest.find('\0');
            rest = next == std::string_view::npos ? std::string_view() : rest.substr(next + 1);
        }
        if (entry.size() > 3 && starts_with(entry, "?? ")) {
            std::string_view path = entry.substr(3);
            // Git ends an untracked folder with a slash. With the slash left on, lstat would
            // follow a link instead of looking at it.
            if (path.ends_with('/')) path.remove_suffix(1);
            if (is_staging_link(worktree, project_root, path)) continue;
        }
        shown += lossy_utf8(entry) + "\n";
    }
    return shown;
}

base::Result<std::string> prepare_staging_workspace(const PreparedReleaseCheck& p, const RunRef& run) {
    const std::string w = staging_workspace(p.context.common_dir, run.run_id);
    if (exists_following(w)) return base::error("release-preview-needs-recovery");
    update_run_phase(run, "Preparing the release preview");
    // Detached, so the merges below move only this worktree's HEAD and no branch of the project.
    TRY(std::string added, git_checked(p.context.root, {"worktree", "add", "--detach", w, p.head}));
    for (const auto& link : p.staging_links) TRY_VOID(link_folder(p, w, link));
    update_run_phase(run, "Bringing the selected changes together");
    for (const auto& item : p.items) TRY_VOID(stack_change(p, w, item));
    TRY(std::string status, staging_status(w, p.context.root));
    if (!status.empty()) return base::error("dirty-release-preview");
    return w;
}

void remove_staging_worktree(const std::string& project_root, const std::string& worktree,
                             const std::vector<std::string>& links, Force force) {
    for (const auto& link : links) {
        std::string place = worktree + "/" + link;
        struct stat st;
        // Only the link's own name is removed, never the project folder behind it; a real folder
        // at that place is left alone.
        if (::lstat(place.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) ::unlink(place.c_str());
    }
    std::vector<std::string> args{"worktree", "remove"};
    if (force == Force::yes) args.push_back("--force");
    args.push_back(worktree);
    (void)git_checked(project_root, args);
}

void discard_staging_workspace(const GitContext& context, std::string_view run_id,
                               const std::vector<std::string>& links) {
    std::string own = staging_workspace(context.common_dir, run_id);
    if (real_directory(own)) remove_staging_worktree(context.root, own, links, Force::yes);
}

void remove_pristine_staging_workspace(const GitContext& context, std::string_view run_id,
                                       const std::string& path, const std::vector<std::string>& links) {
    std::string own = staging_workspace(context.common_dir, run_id);
    // The caller's path is acted on only when it is the one derived from the run id, so a path
    // naming another folder changes nothing.
    if (!same_path(path, own)) return;
    if (!real_directory(path)) return;
    auto status = staging_status(path, context.root);
    // A failed status counts like a changed worktree: it stays. The removal is not forced, so git
    // checks for changes once more itself.
    if (!status || !status->empty()) return;
    remove_staging_worktree(context.root, path, links);
}

}  // namespace release
