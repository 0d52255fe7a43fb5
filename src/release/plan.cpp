/*
 * Builds a project's release plan: which queued changes would ship, in what order, under which
 * version, and what stands in the way. inspect_project takes a snapshot, reads inbox and contract,
 * and fills the plan on a configured or an unconfigured path; finish_plan then takes a second
 * snapshot to detect inputs that changed in between. On the configured path problems are collected
 * as blockers and do not end the work. Candidates are put in dependency order before the chain
 * checks, the notes and the item list are made from them.
 */
#include "release/plan.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>

#include "base/unique_fd.h"
#include "release/chain.h"
#include "release/contract.h"
#include "release/notes.h"
#include "release/run_record.h"
#include "release/snapshot.h"
#include "release/text.h"

namespace release {
namespace {

// Bounds the directory scan in last_release. Names that are not run records count towards it too.
constexpr size_t kRunEntriesRead = 10000;

bool has_metadata(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// The comparison is on bytes, and it makes the order independent of how the inbox file lists its
// items.
void sort_by_identity(std::vector<StoredItem>& items) {
    std::stable_sort(items.begin(), items.end(),
                     [](const StoredItem& a, const StoredItem& b) { return a.identity < b.identity; });
}

std::vector<ReleaseItem> public_items(const std::vector<StoredItem>& items) {
    std::vector<ReleaseItem> out;
    for (const auto& i : items) out.push_back(public_item(i));
    return out;
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) out += (i ? std::string(sep) : "") + parts[i];
    return out;
}

// The bumped version for the largest impact; none when a number would overflow.
std::optional<std::string> bumped(const Semver& v, const std::string& impact) {
    // Adding one to the largest value would wrap to 0, so that case gives none.
    auto next = [](uint64_t n) { return n == UINT64_MAX ? std::optional<uint64_t>() : n + 1; };
    auto text = [](uint64_t a, uint64_t b, uint64_t c) {
        return std::to_string(a) + "." + std::to_string(b) + "." + std::to_string(c);
    };
    // From 1.4.2, a major impact gives 2.0.0, a minor one 1.5.0 and a patch 1.4.3: the numbers to
    // the right of the bumped one restart at 0.
    if (impact == "major") {
        auto m = next(v.major);
        return m ? std::optional(text(*m, 0, 0)) : std::nullopt;
    }
    if (impact == "minor") {
        auto m = next(v.minor);
        return m ? std::optional(text(v.major, *m, 0)) : std::nullopt;
    }
    auto p = next(v.patch);
    return p ? std::optional(text(v.major, v.minor, *p)) : std::nullopt;
}

// Deferred items wait (counted), excluded ones are only counted, the rest are candidates.
void select_by_disposition(ReleaseShipPlan& plan, const StoredItem& item, std::vector<StoredItem>& candidates,
                           std::vector<StoredItem>& deferred) {
    if (item.disposition == "deferred") {
        deferred.push_back(item);
        ++plan.deferred_count;
    } else if (item.disposition == "excluded") {
        ++plan.excluded_count;
    } else {
        candidates.push_back(item);
    }
}

// Candidates keep the order they arrive in, while the deferred items are sorted here, before their
// notes are built, because notes appear in the order of their items.
void fill_lists(ReleaseShipPlan& plan, const std::vector<StoredItem>& candidates,
                std::vector<StoredItem>& deferred) {
    plan.notes = consolidated_notes(candidates);
    plan.items = public_items(candidates);
    sort_by_identity(deferred);
    plan.deferred_notes = consolidated_notes(deferred);
    plan.deferred_items = public_items(deferred);
}

// Asks git nothing about the commits, so items that are already released or whose commit is gone
// are still listed. The status is "unsupported" whatever the inbox holds.
void plan_unconfigured(ReleaseShipPlan& plan, const std::vector<StoredItem>& items,
                       const std::optional<ReleaseAttention>& inbox_error,
                       const ContractOutcome& outcome, const std::string& inbox_path) {
    std::vector<StoredItem> candidates, deferred;
    for (const auto& i : items) select_by_disposition(plan, i, candidates, deferred);
    sort_by_identity(candidates);
    fill_lists(plan, candidates, deferred);
    plan.status = "unsupported";
    // An unreadable inbox is reported ahead of the contract's own complaint; the general setup
    // message is used only when neither has anything to say.
    if (inbox_error)
        plan.attention = inbox_error;
    else if (outcome.attention)
        plan.attention = outcome.attention;
    else
        plan.attention = attention("release-not-configured",
                                   "Set up releases for this project before Kivo can verify a release plan.");
    // Set only when the inbox exists, whereas a configured plan names the path in either case.
    if (has_metadata(inbox_path)) plan.state_path = lossy_utf8(inbox_path);
}

// The code passes through unchanged and only the sentence is chosen here. A code not listed gets
// the last sentence, so a new chain error needs its own branch.
ReleaseAttention chain_blocker(const std::string& code, const std::string& identity,
                               const std::string& current_tag) {
    std::string message;
    if (code == "release-candidate-outside-current-line")
        message = identity + " is not on the current release line (not a descendant of " + current_tag + ").";
    else if (code == "release-dependency-not-ancestor")
        message = identity + " declares a dependency that is not in its commit's history.";
    else if (code == "release-dependencies-diverge")
        message = identity + " depends on changes that lie on different lines of history.";
    else
        message = identity + " has a dependency without a commit.";
    return {code, message};
}

void plan_configured(ReleaseShipPlan& plan, const GitContext& context, const std::vector<StoredItem>& items,
                     const std::optional<ReleaseAttention>& inbox_error, const ReleaseContract& contract,
                     const std::string& inbox_path) {
    const std::string& root = context.root;
    // A folder that cannot be written comes first: nothing else the plan asks of the user can
    // be done before it is fixed. Its message is the folder; the page words the sentence.
    std::vector<ReleaseAttention> blockers;
    if (auto folder = unwritable_git_folder(context))
        blockers.push_back({"unwritable-git-dir", lossy_utf8(*folder)});
    blockers.insert(blockers.end(), contract.blockers.begin(), contract.blockers.end());
    if (inbox_error) blockers.push_back(*inbox_error);

    // Every commit the selection and the dependency check ask about, answered in one batch.
    std::vector<std::string> commits;
    for (const auto& i : items) {
        commits.push_back(i.commit);
        // Takes the part after '@'. validate_item has already ensured that each dependency is a
        // full identity.
        for (const auto& d : i.dependencies) commits.push_back(d.substr(d.find('@') + 1));
    }
    CommitFacts facts = commit_facts(root, commits, contract.tag_prefix);

    // A change kept for later whose commit the project already holds cannot be held back: the
    // release is made from the project's HEAD. It is a candidate like any other, and its note
    // says that it goes out.
    std::vector<std::string> deferred_commits;
    // Asks only about deferred commits that exist and are not yet released; the others are settled
    // by earlier tests in the loop below.
    for (const auto& i : items)
        if (i.disposition == "deferred" && facts.existing.count(i.commit) && !facts.released.count(i.commit))
            deferred_commits.push_back(i.commit);
    std::set<std::string> deferred_in_head = commits_in_head(root, deferred_commits, contract.head);

    std::set<std::string> released, going_out_anyway;
    std::vector<StoredItem> candidates, deferred;
    // The order of the tests matters. A missing commit blocks the plan whatever the item's
    // disposition, a released item leaves the plan without being counted, and only what remains is
    // sorted by disposition.
    for (const auto& i : items) {
        if (!facts.existing.count(i.commit)) {
            blockers.push_back({"missing-commit", i.identity + " can no longer be verified because its commit is missing."});
            continue;
        }
        if (facts.released.count(i.commit)) {
            released.insert(i.identity);
            continue;
        }
        // Skips select_by_disposition, so such an item is not included in deferred_count.
        if (i.disposition == "deferred" && deferred_in_head.count(i.commit)) {
            going_out_anyway.insert(i.identity);
            candidates.push_back(i);
            continue;
        }
        select_by_disposition(plan, i, candidates, deferred);
    }

    // The dependencies that count as met: released items and the candidates themselves. Deferred
    // and excluded items are left out, so a candidate that depends on one of them is reported as
    // waiting.
    std::set<std::string> known = released;
    for (const auto& c : candidates) known.insert(c.identity);
    for (const auto& c : candidates) {
        for (const auto& d : c.dependencies) {
            if (known.count(d)) continue;
            size_t at = d.find('@');
            // A dependency need not be in the inbox: if its commit is already released, it is met.
            // Recording it in both sets lets other candidates that name it pass at once.
            if (at != std::string::npos && facts.released.count(d.substr(at + 1))) {
                released.insert(d);
                known.insert(d);
                continue;
            }
            blockers.push_back({"missing-dependency", c.identity + " is waiting for " + d + "."});
        }
    }

    DependencyOrder order = dependency_order(candidates, released);
    // With a cycle the returned order lacks some candidates. The full list is kept instead, sorted
    // by identity, so that the plan still shows every one of them.
    if (!order.complete) {
        blockers.push_back({"dependency-cycle", "The release inbox contains a dependency cycle."});
        sort_by_identity(candidates);
    } else {
        candidates = std::move(order.order);
    }

    const ReleaseAttention probe_failed{"integration-probe-failed",
                                        "Kivo could not safely verify how the queued changes fit together."};
    // Results are read by candidate index, so the list must hold one entry for each candidate in
    // the same order, and `candidates` must not be reordered after this.
    std::vector<ChainCheck> checks = chain_checks(root, contract.current_tag, contract.head, candidates);
    for (size_t i = 0; i < candidates.size(); ++i) {
        const StoredItem& c = candidates[i];
        // At most one of these blockers is added per candidate, and a chain error takes precedence
        // over the merge checks.
        if (checks[i].chain_error)
            // A ship would stop on the same error when it stacks the change: the plan says so now.
            blockers.push_back(chain_blocker(*checks[i].chain_error, c.identity, contract.current_tag));
        else if (checks[i].merge_check_failed)
            blockers.push_back(probe_failed);
        else if (checks[i].foreign_merge)
            blockers.push_back({"merge-release-candidate", c.identity + " carries merge commit " +
                                                               checks[i].foreign_merge->substr(0, 7) +
                                                               " outside the released line."});
    }
    // A single change has no other to conflict with. A failed probe is a blocker of its own,
    // distinct from a probe that ran and found an empty list of conflicts.
    if (candidates.size() >= 2) {
        auto conflicts = integration_probe(context, contract.head, candidates);
        if (!conflicts) {
            blockers.push_back(probe_failed);
        } else {
            for (const auto& conflict : *conflicts)
                blockers.push_back({"path-conflict", join(conflict.identities, " and ") +
                                                         " change the same paths: " +
                                                         join(conflict.paths, ", ") + "."});
        }
    }

    if (!candidates.empty()) {
        std::string impact = "patch";
        for (const auto& c : candidates)
            if (c.semver == "major" || (c.semver == "minor" && impact == "patch")) impact = c.semver;
        plan.semver_impact = impact;
        // If the current version does not parse, proposed_version stays empty and the tag check
        // below is skipped.
        if (auto current = parse_semver(contract.current_version)) {
            plan.proposed_version = bumped(*current, impact);
            // A wrapped number would name an older release; the plan stops instead.
            if (!plan.proposed_version)
                blockers.push_back({"version-overflow", "The next " + impact + " version of " +
                                                            contract.current_version +
                                                            " does not fit in a version number."});
        }
        // The ship refuses to make a tag that already exists (the same question as its own): the
        // plan says so before anything is tried, naming the tag.
        if (plan.proposed_version) {
            const std::string tag = contract.tag_prefix + *plan.proposed_version;
            // Success means that git resolves the name. --end-of-options keeps a prefix beginning
            // with a dash from being taken as an option.
            if (git_run(root, {"rev-parse", "--verify", "--quiet", "--end-of-options", tag}))
                blockers.push_back({"release-tag-already-exists", tag + " already exists in this project, so " +
                                                                      *plan.proposed_version +
                                                                      " cannot be released under that tag."});
        }
    }

    // Must come after the ordering above, because the notes and the item list take the order of
    // `candidates`.
    fill_lists(plan, candidates, deferred);
    for (auto& note : plan.notes)
        for (const auto& member : note.member_identities)
            note.deferred_in_project = note.deferred_in_project || going_out_anyway.count(member) > 0;
    // Blockers win over an empty list, so a plan without items can be "blocked"; "ready" needs at
    // least one item and no blocker.
    plan.status = !blockers.empty() ? "blocked" : !plan.items.empty() ? "ready" : "empty";
    // Only the first blocker becomes the attention, so the order of the pushes above is the order
    // of priority: folder, contract, inbox, then the changes and the version.
    if (!blockers.empty()) plan.attention = blockers.front();
    plan.last_release = last_release(context, contract.tag_prefix);
    plan.contract = ReleaseContractDetail{contract.path,        contract.branch, contract.head,
                                          contract.dirty,       contract.current_tag, contract.steps,
                                          contract.rollback,    contract.resume, contract.stop_conditions};
    plan.state_path = lossy_utf8(inbox_path);
    plan.current_version = contract.current_version;
}

}  // namespace

ReleaseAttention attention(std::string code, std::string message) {
    return {std::move(code), std::move(message)};
}

// Topological sort that takes the smallest identity among the items whose dependencies are done.
// If A depends on C while B and C are free, the ready set {B, C} gives B, then C, which frees A:
// the order is B, C, A. Inbox order has no influence on it.
DependencyOrder dependency_order(const std::vector<StoredItem>& candidates,
                                 const std::set<std::string>& released) {
    std::map<std::string, size_t, std::less<>> at;
    for (size_t i = 0; i < candidates.size(); ++i) at.emplace(candidates[i].identity, i);
    std::vector<size_t> in_degree(candidates.size(), 0);
    std::vector<std::vector<size_t>> dependants(candidates.size());
    for (size_t i = 0; i < candidates.size(); ++i) {
        for (const auto& d : candidates[i].dependencies) {
            if (released.count(d)) continue;
            auto it = at.find(d);
            // A dependency that is neither released nor a candidate is ignored here, so it cannot
            // look like a cycle; plan_configured has already reported it as missing.
            if (it == at.end()) continue;
            // A dependency listed twice is counted twice and also entered twice in `dependants`,
            // so the two decrements later bring the count back to zero.
            ++in_degree[i];
            dependants[it->second].push_back(i);
        }
    }
    std::set<std::string> ready;
    for (size_t i = 0; i < candidates.size(); ++i)
        if (in_degree[i] == 0) ready.insert(candidates[i].identity);
    DependencyOrder result;
    while (!ready.empty()) {
        // The index must be fetched before the erase, which destroys the string that begin()
        // refers to.
        size_t x = at.find(*ready.begin())->second;
        ready.erase(ready.begin());
        result.order.push_back(candidates[x]);
        for (size_t y : dependants[x])
            if (--in_degree[y] == 0) ready.insert(candidates[y].identity);
    }
    // Items in a cycle, or depending on one, never reach a count of zero and so are absent from
    // the order.
    result.complete = result.order.size() == candidates.size();
    return result;
}

std::optional<ReleaseReceipt> last_release(const GitContext& context, const std::string& prefix) {
    std::string folder = context.common_dir + "/" + std::string(kRunsRelative);
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return std::nullopt;
    std::vector<std::string> ids;
    // readdir returns null both at the end and on an error; only errno tells them apart, so it has
    // to start at zero.
    errno = 0;
    for (size_t seen = 0; seen < kRunEntriesRead;) {
        dirent* entry = ::readdir(dir);
        if (!entry) break;
        std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        ++seen;
        // The length test keeps the subtraction from wrapping on names shorter than ".json". A
        // file named just ".json" passes and leaves an empty id, which the next test drops.
        if (!base::valid_utf8(name) || name.size() < 5 || name.substr(name.size() - 5) != ".json") continue;
        std::string_view id = name.substr(0, name.size() - 5);
        // Copies the id, because the next readdir may overwrite the entry that the view points
        // into.
        if (id.size() >= 5 && starts_with(id, "ship-") && valid_run_id(id)) ids.emplace_back(id);
    }
    // Saved before closedir, which may change errno.
    int listing_error = errno;
    ::closedir(dir);
    // A listing cut short by an error gives no answer, since the newest release could be among the
    // names not read.
    if (listing_error) return std::nullopt;

    // A record that cannot be read is skipped. One of another root is most often this project's
    // own from before its folder was moved; like every record it counts only where this
    // repository's tag still names its release commit, which is what proves the release.
    std::vector<ReleaseRunStatus> shipped;
    size_t unreadable = 0;
    for (const auto& id : ids) {
        auto record = read_run_status_any_root(context, id);
        // An outer failure is counted and reported as unreadable; a result that holds no record is
        // passed over without being counted.
        if (!record) ++unreadable;
        if (!record || !*record) continue;
        ReleaseRunStatus& r = **record;
        // The two presence tests guard the sort and the comparison below, which dereference both
        // fields without checking again.
        if (r.release_commit && r.released_at && r.status == "shipped" && r.kind == "ship" &&
            !r.notes.empty() && valid_commit(*r.release_commit))
            shipped.push_back(std::move(r));
    }
    report_skipped_runs("last_release", folder, unreadable, 0);
    // Newest first, listing order among equal times; the first whose tag still names its
    // commit wins, so only the records that could win cost a git process.
    std::stable_sort(shipped.begin(), shipped.end(), [](const auto& a, const auto& b) {
        return *a.released_at > *b.released_at;
    });
    for (auto& r : shipped) {
        // The ^{commit} suffix resolves an annotated tag to the commit it points at; without it
        // git would print the id of the tag object, which could not equal the recorded commit.
        auto tagged = git_run(context.root, {"rev-parse", "--verify", "--end-of-options",
                                             prefix + r.version + "^{commit}"});
        // If the tag is gone or names another commit, the search goes on to the next older record.
        if (tagged && *tagged == *r.release_commit)
            return ReleaseReceipt{r.version, *r.release_commit, *r.released_at, std::move(r.notes)};
    }
    return std::nullopt;
}

// `s0` must have been taken before any input was read. The plan carries the later snapshot, and
// only a "ready" plan turns "stale": the other statuses keep the attention they already have.
base::Result<ReleaseShipPlan> finish_plan(const GitContext& context, const std::string& s0,
                                          ReleaseShipPlan plan) {
    TRY(plan.snapshot, project_snapshot(context));
    if (plan.snapshot != s0 && plan.status == "ready") {
        plan.status = "stale";
        plan.attention = attention("release-plan-changed",
                                   "The release inputs changed while Kivo was reading them. Refreshing the plan is required.");
    }
    return plan;
}

base::Result<ReleaseShipPlan> inspect_project(const std::string& root) {
    auto context = git_context(root);
    // Without a git project neither inbox nor contract is read; the plan holds just the folder,
    // its snapshot and the hint to prepare it.
    if (!context) {
        auto folder = canonical_path(root);
        if (!folder) return base::error("missing-project-root");
        ReleaseShipPlan plan;
        TRY(plan.snapshot, unsupported_project_snapshot(*folder));
        plan.root = lossy_utf8(*folder);
        plan.status = "unsupported";
        plan.classification = "unsupported";
        plan.attention = attention("missing-git-root", "Set up releases by preparing this folder as a Git project first.");
        return plan;
    }
    // Taken before the inbox and the contract are read. Taken later, a change made between those
    // reads and the snapshot would go unnoticed.
    TRY(std::string s0, project_snapshot(*context));
    std::optional<ReleaseAttention> inbox_error;
    auto items = read_plan_inbox(*context);
    // An invalid inbox does not end the inspection: the plan continues with no items and carries
    // the error on as an attention.
    if (!items) inbox_error = attention("invalid-inbox-state", items.error());
    std::vector<StoredItem> inbox = items ? std::move(*items) : std::vector<StoredItem>{};
    ContractOutcome outcome = contract_step(context->root);
    std::string inbox_path = context->common_dir + "/" + std::string(kInboxRelative);

    ReleaseShipPlan plan;
    plan.root = lossy_utf8(context->root);
    // Either file is enough, even one that cannot be parsed, so a project with a broken setup
    // still shows up.
    plan.visible = has_metadata(context->root + "/" + std::string(kContractName)) || has_metadata(inbox_path);
    plan.classification = outcome.classification;
    if (outcome.contract)
        plan_configured(plan, *context, inbox, inbox_error, *outcome.contract, inbox_path);
    else
        plan_unconfigured(plan, inbox, inbox_error, outcome, inbox_path);
    return finish_plan(*context, s0, std::move(plan));
}

// Chooses between the two snapshot functions just as inspect_project does, so the result can be
// compared with a plan's snapshot without building a new plan.
base::Result<ReleaseShipSnapshot> ship_snapshot(const std::string& root) {
    if (auto context = git_context(root)) {
        TRY(std::string snapshot, project_snapshot(*context));
        return ReleaseShipSnapshot{lossy_utf8(context->root), std::move(snapshot)};
    }
    auto folder = canonical_path(root);
    if (!folder) return base::error("missing-project-root");
    TRY(std::string snapshot, unsupported_project_snapshot(*folder));
    return ReleaseShipSnapshot{lossy_utf8(*folder), std::move(snapshot)};
}

}  // namespace release
