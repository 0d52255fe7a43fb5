// The quick-open list: the project's own files from a bounded walk, the files that sibling git
// worktrees of the same repository changed (in place of the project's copy of the same path),
// and the Markdown notes of the context folder.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace workspace {

inline constexpr size_t kMaxPaletteFiles = 20'000;

struct GitWorktree {
    std::string folder;  // canonical
    std::string head;
    int64_t commit_time = 0;  // seconds since 1970, 0 when unknown
};

struct WorktreeFile {
    std::string relative;   // below the project folder's counterpart in the worktree
    std::string canonical;  // the file's canonical absolute path there
};

// At most `max` absolute paths for the canonical root: own files, sibling changes, context notes.
std::vector<std::string> list_palette_files(const std::string& root, size_t max);

// The `list_files_recursive` command body: an empty list when the root cannot be canonicalised.
// The project's files are named under the root as it was given (which may lead through links);
// files whose path is not UTF-8 are left out, as they cannot be named.
std::vector<std::string> list_files_recursive(const std::string& root, uint64_t max);

// The paths (valid UTF-8) as a compact JSON array, written straight as text: a value tree of
// 20,000 paths, then its dump byte by byte, was most of the command's time after the walk.
std::string paths_json(const std::vector<std::string>& paths);

// Files changed in the other worktrees of the root's repository, the most recently committed
// worktree first; nothing when the root is not in a repository.
std::vector<WorktreeFile> development_worktree_files(const std::string& root, size_t max);

// git in `folder` with the inherited environment; its output only when it exited with 0.
std::optional<std::string> git_bytes(const std::string& folder,
                                     const std::vector<std::string>& args);
// The same as text (invalid UTF-8 replaced), trimmed.
std::optional<std::string> git_text(const std::string& folder,
                                    const std::vector<std::string>& args);
// Added, copied, modified and renamed paths of `git diff` against a revision.
std::vector<std::string> git_changed_paths(const std::string& folder, const std::string& revision);
// NUL-separated paths, empty pieces dropped, as text.
std::vector<std::string> git_nul_paths(std::string_view bytes);
// The parser of `git worktree list --porcelain -z` (commit times not filled in).
std::vector<GitWorktree> parse_worktree_list(std::string_view bytes);

// Regular files (not links) directly in the context folder whose extension is "md" in any case.
std::vector<std::string> context_note_files(const std::string& context_folder);

// Orders paths component by component, each by its bytes ("a/b" before "a-b").
bool path_less(std::string_view a, std::string_view b);

}  // namespace workspace
