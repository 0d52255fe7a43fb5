/*
 * Changes one inbox item's disposition together with its whole adjustment group. Cheap checks on
 * the arguments and the file come first, then a lock file is taken, and only the bytes read under
 * that lock are parsed, changed and written back. The lock lives until the function returns, so
 * the rewrite is finished before another writer can enter.
 */
#include "release/disposition.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/os_error.h"
#include "release/read_leaf.h"
#include "secure_fs/secure_fs.h"

namespace release {

base::Result<InboxLock> InboxLock::acquire(const std::string& path) {
    auto fd = secure_fs::open_no_symlinks(path, O_WRONLY | O_CREAT | O_EXCL, 0666);
    // The lock is the existence of the name, not the open descriptor: O_EXCL makes creation fail
    // with EEXIST while another holder's file is there.
    if (!fd) {
        if (fd.error().code == EEXIST) return base::error("inbox-busy");
        return base::error(fd.error().text);
    }
    return InboxLock(path);
}

// A moved-from lock has an empty path and deletes nothing. Otherwise the temporary in acquire
// would remove the file while the caller still relies on it.
InboxLock::~InboxLock() {
    if (!m_path.empty()) ::unlink(m_path.c_str());
}

base::Status write_inbox_atomic(const std::string& path, const StoredInbox& inbox) {
    // One writer helper for the whole back end: a temporary file created exclusively with the
    // final mode, flushed, renamed over the inbox, the folder flushed; only its own temporary
    // file is ever removed.
    return secure_fs::atomic_replace(path, encode_inbox(inbox), 0600, 0600);
}

base::Status set_inbox_disposition(const std::string& root, const std::string& identity,
                                   const std::string& disposition) {
    if (!valid_identity(identity)) return base::error("invalid-identity");
    if (disposition != "active" && disposition != "deferred" && disposition != "excluded")
        return base::error("invalid-disposition");
    TRY(GitContext context, git_context(root));
    std::string path = context.common_dir + "/" + std::string(kInboxRelative);
    std::string folder = path.substr(0, path.rfind('/'));

    // Checked before locking, so a missing inbox leaves no lock file behind. lstat does not follow
    // links, so a symbolic link fails the regular-file test.
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return base::error("missing-inbox-state");
    if (!S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) > kInboxLimit)
        return base::error("unsafe-inbox-state");

    TRY(InboxLock lock, InboxLock::acquire(folder + "/release-inbox-v1.lock"));
    // Read again under the lock: only what another writer left is rewritten.
    auto leaf = read_leaf_no_follow(path, kInboxLimit);
    // A read that fails outright is reported like an absent file.
    if (!leaf || leaf->state == LeafState::absent) return base::error("missing-inbox-state");
    if (leaf->state == LeafState::not_safe) return base::error("unsafe-inbox-state");
    auto inbox = parse_stored_inbox(leaf->bytes);
    if (!inbox) return base::error("invalid-inbox-state");
    TRY_VOID(validate_stored_inbox(*inbox));

    ItemIndex index = index_items(inbox->items);
    if (!index.count(identity)) return base::error("missing-inbox-item");
    // Items belong together when adjustment_root gives them the same identity, so naming any
    // member of a group changes the same set as naming its root.
    std::string root_identity = adjustment_root(identity, index);
    std::vector<size_t> group;
    for (size_t i = 0; i < inbox->items.size(); ++i)
        if (adjustment_root(inbox->items[i].identity, index) == root_identity) group.push_back(i);
    for (size_t i : group) inbox->items[i].disposition = disposition;
    return write_inbox_atomic(path, *inbox);
}

}  // namespace release

