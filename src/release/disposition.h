// Changing the disposition of a changeset (and of its whole adjustment group) in the release
// inbox: under an exclusive lock file, with an atomic rewrite in the canonical indented form.
#pragma once

#include <string>

#include "base/result.h"
#include "release/inbox.h"

namespace release {

// Exists exactly while held: created exclusively (0666 less the file-creation mask), left empty,
// deleted when dropped. A lock file already present answers "inbox-busy"; any other failure to
// create it answers the OS text. There is no waiting and no stale-lock detection.
class InboxLock {
public:
    static base::Result<InboxLock> acquire(const std::string& path);
    InboxLock(InboxLock&& other) noexcept : m_path(std::move(other.m_path)) { other.m_path.clear(); }
    InboxLock& operator=(InboxLock&&) = delete;
    InboxLock(const InboxLock&) = delete;
    ~InboxLock();

private:
    explicit InboxLock(std::string path) : m_path(std::move(path)) {}
    std::string m_path;
};

// Rewrites the inbox at `path` atomically (mode 0600) in the canonical form.
base::Status write_inbox_atomic(const std::string& path, const StoredInbox& inbox);

// Sets `disposition` ("active", "deferred" or "excluded") on every item of the adjustment group
// of `identity`. Errors: "invalid-identity", "invalid-disposition", the git_context errors,
// "missing-inbox-state", "unsafe-inbox-state", "inbox-busy", "invalid-inbox-state",
// "missing-inbox-item", or the OS text of a failed rewrite.
base::Status set_inbox_disposition(const std::string& root, const std::string& identity,
                                   const std::string& disposition);

}  // namespace release
