// Git checks that the queued changesets fit on the released line: which release tags already
// contain a commit, where a changeset's chain starts, whether that chain brings in a foreign
// merge, and a dry-run merge of all candidates in a private object store that leaves the
// project's repository untouched.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/result.h"
#include "release/git.h"
#include "release/inbox.h"

namespace release {

// A tag name that is the prefix followed by a semantic version.
bool is_release_tag(std::string_view tag, std::string_view prefix);

// The release tags (prefix + version) that contain `commit`, in git's order.
std::vector<std::string> containing_release_tags(const std::string& root, const std::string& commit,
                                                 const std::string& prefix);

// The same question for many commits with a fixed number of git processes: which of `commits`
// exist as commits, and which of those are contained in some release tag.
struct CommitFacts {
    std::set<std::string> existing;
    std::set<std::string> released;
};
CommitFacts commit_facts(const std::string& root, const std::vector<std::string>& commits,
                         const std::string& prefix);

// Those of `commits` (existing commits) that `head` already contains, from one git process; none
// when git cannot tell.
std::set<std::string> commits_in_head(const std::string& root, const std::vector<std::string>& commits,
                                      const std::string& head);

// The newest of `base` (the current version tag) and the dependencies' commits, provided all lie
// on one line leading to `commit`. Errors: "invalid-release-dependency",
// "release-dependency-not-ancestor", "release-dependencies-diverge",
// "release-candidate-outside-current-line".
base::Result<std::string> chain_base(const std::string& root, const std::string& base,
                                     const std::string& commit,
                                     const std::vector<std::string>& dependencies);

// A merge commit on the first-parent chain base..commit that `head` does not contain (or the
// commit itself when it is a merge), none when there is none; git's error text on failure.
base::Result<std::optional<std::string>> foreign_chain_merge(const std::string& root,
                                                             const std::string& base,
                                                             const std::string& commit,
                                                             const std::string& head);

// `chain_base` and `foreign_chain_merge` for every candidate, as the plan asks them. Candidates
// without dependencies (their base is the current tag) are answered together by two git
// processes; the others, and every candidate once some chain holds a merge, from one walk of the
// history after the tag (`AncestryGraph`), with git asked only what the walk cannot tell.
struct ChainCheck {
    std::optional<std::string> chain_error;    // the code of `chain_base`
    std::optional<std::string> foreign_merge;  // a merge outside the released line
    bool merge_check_failed = false;           // `foreign_chain_merge` could not tell
};
std::vector<ChainCheck> chain_checks(const std::string& root, const std::string& current_tag,
                                     const std::string& head, const std::vector<StoredItem>& candidates);

struct IntegrationConflict {
    std::vector<std::string> identities;
    std::vector<std::string> paths;
};

// The changesets and declared paths behind a conflict of `conflicting` with those before it.
IntegrationConflict integration_conflicts(const StoredItem& conflicting,
                                          const std::vector<const StoredItem*>& integrated);

// Merges the candidates one after the other onto `head` in a temporary object store (mode 0700,
// removed afterwards); at most one conflict. The repository gets no object, ref or index change.
base::Result<std::vector<IntegrationConflict>> integration_probe(const GitContext& context,
                                                                 const std::string& head,
                                                                 const std::vector<StoredItem>& candidates);

// GIT_ALTERNATE_OBJECT_DIRECTORIES holds a ':'-separated list: a path with ':' (or starting with
// a quotation mark) is written C-quoted, as git reads it.
std::string alternates_entry(const std::string& path);

}  // namespace release
