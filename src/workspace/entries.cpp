#include "workspace/entries.h"

#include <fcntl.h>

#include "base/utf8.h"
#include "secure_fs/secure_fs.h"
#include "workspace/fs_util.h"

namespace workspace {
namespace {

constexpr uint64_t kHeadReadLimit = 8192;
constexpr std::string_view kBranchPrefix = "ref: refs/heads/";

// The confined target, when nothing (not even a dangling link) is there yet.
base::Result<std::string> free_target(const std::string& path, const std::string& root) {
    TRY(std::string target, secure_fs::resolve_leaf_in_root(path, root));
    TRY(auto existing, lookup_no_follow(target));
    if (existing) return base::error("exists");
    return target;
}

}  // namespace

base::Status create_entry(const std::string& path, const std::string& root, EntryKind kind) {
    TRY(std::string target, free_target(path, root));
    if (kind == EntryKind::folder) {
        auto made = secure_fs::create_dir_no_symlinks(target);
        if (!made) return base::error(no_replace_error(made.error()));
        return {};
    }
    // O_EXCL closes the window between the check above and the creation.
    auto file = secure_fs::open_no_symlinks(target, O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (!file) return base::error(no_replace_error(file.error()));
    return {};
}

base::Status rename_entry(const std::string& from, const std::string& to, const std::string& root) {
    TRY(std::string source, secure_fs::resolve_leaf_in_root(from, root));
    TRY(std::string target, free_target(to, root));
    // The check above gives the common answer; the no-replace rename keeps an entry that
    // another writer put there in between.
    auto renamed = secure_fs::rename_no_symlinks(source, target, secure_fs::Replace::refuse);
    if (!renamed) return base::error(no_replace_error(renamed.error()));
    return {};
}

std::optional<std::string> git_branch(const std::string& root) {
    auto canonical = secure_fs::canonical_existing(root, std::nullopt);
    if (!canonical) return std::nullopt;
    auto head = secure_fs::read_regular_limited(join_path(*canonical, ".git/HEAD"), *canonical,
                                                kHeadReadLimit);
    if (!head || !base::valid_utf8(*head)) return std::nullopt;
    std::string_view trimmed = base::trim(*head);
    if (trimmed.starts_with(kBranchPrefix)) {
        return std::string(trimmed.substr(kBranchPrefix.size()));
    }
    return std::string(base::first_chars(trimmed, 7));
}

}  // namespace workspace
