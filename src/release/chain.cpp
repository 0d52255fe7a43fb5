/*
 * Tells which commits exist, are released or lie in the head, where the chain of each release
 * candidate starts, and whether the candidates merge one after another onto the head. Questions
 * about many commits go to a single git process over standard input, and the answer is read back
 * by position or as a set of ids. Per-candidate ancestry is put to an AncestryGraph first and to
 * git where that cannot tell. Trial merges carry their result forward as a temporary commit, and
 * the objects they make go to a private folder that is deleted afterwards.
 */
#include "release/chain.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "base/os_error.h"
#include "release/ancestry.h"
#include "release/files.h"
#include "release/probe_session.h"
#include "release/text.h"

namespace release {
namespace {

constexpr const char* kProbeName = "Kivo Release Probe";
constexpr const char* kProbeEmail = "release-probe@kivo.invalid";
// Second 0 in UTC. The ident string in integration_probe spells the same moment as "0 +0000", so
// change the two together or the two ways of writing a probe commit will differ.
constexpr const char* kProbeDate = "@0 +0000";
constexpr const char* kProbeMessage = "Kivo release integration probe";

// The probe's private object folder; removed with everything in it when dropped.
class IntegrationObjectStore {
public:
    static base::Result<IntegrationObjectStore> create(const GitContext& context) {
        // Linked worktrees share the common directory, and the objects lie there rather than in a
        // worktree's own git folder.
        auto objects_path = canonical_path(context.common_dir + "/objects");
        if (!objects_path) return base::error("missing-git-object-store");
        std::error_code ec;
        std::string temp = std::filesystem::temp_directory_path(ec).string();
        if (ec || temp.empty()) temp = "/tmp";
        std::string pattern = temp + "/kivo-release-integration-" + std::to_string(::getpid()) + "-XXXXXX";
        // mkdtemp replaces the X's inside `pattern` itself, so from here on the string is the real
        // folder's path.
        if (!::mkdtemp(pattern.data())) return base::os_error();  // created 0700
        return IntegrationObjectStore(std::move(pattern), std::move(*objects_path));
    }
    IntegrationObjectStore(IntegrationObjectStore&& o) noexcept
        : m_path(std::move(o.m_path)), m_objects(std::move(o.m_objects)) {
        // A moved-from string may still hold its text; cleared, it keeps the old object's
        // destructor from deleting the folder the new one now owns.
        o.m_path.clear();
    }
    IntegrationObjectStore(const IntegrationObjectStore&) = delete;
    ~IntegrationObjectStore() {
        // The overload with an error code does not throw for a file it cannot delete, which in a
        // destructor would end the program.
        std::error_code ec;
        if (!m_path.empty()) std::filesystem::remove_all(m_path, ec);
    }
    const std::string& path() const { return m_path; }
    const std::string& objects() const { return m_objects; }

private:
    IntegrationObjectStore(std::string path, std::string objects)
        : m_path(std::move(path)), m_objects(std::move(objects)) {}
    std::string m_path;
    // Borrowed from the repository: it is only read through the alternates, and the destructor
    // leaves it alone.
    std::string m_objects;
};

// Every object the probe writes sets up and frees a compression state of a few hundred KB, and
// git's allocator hands that memory back to the system each time; where giving memory back is
// slow (a virtual machine flushing its page tables) that was most of the probe's time. The
// probe's git processes, which live for one plan, keep their heap instead.
std::string probe_malloc_tunables() {
    // 268435456 is 256 MiB and 16777216 is 16 MiB: free memory at the top of the heap is given
    // back only beyond the first, and each growth asks for the second on top of what is needed.
    std::string tunables = "glibc.malloc.trim_threshold=268435456:glibc.malloc.top_pad=16777216";
    // Settings already in the environment are kept in front, joined by the colon glibc splits at.
    // An empty value counts as unset, as it would leave a stray leading colon.
    if (const char* own = ::getenv("GLIBC_TUNABLES"); own && *own) tunables = std::string(own) + ":" + tunables;
    return tunables;
}

// New objects are written to the store while existing ones are read from the repository through
// the alternates, so the probe adds nothing to the repository's own objects. The remaining entries
// stop git from taking optional locks or asking for credentials, fix who and when for each commit,
// and keep messages untranslated.
std::vector<process::EnvChange> probe_env(const IntegrationObjectStore& store) {
    return {{"GLIBC_TUNABLES", probe_malloc_tunables()},
            {"GIT_OBJECT_DIRECTORY", store.path()},
            {"GIT_ALTERNATE_OBJECT_DIRECTORIES", alternates_entry(store.objects())},
            {"GIT_OPTIONAL_LOCKS", "0"},
            {"GIT_TERMINAL_PROMPT", "0"},
            {"GIT_AUTHOR_NAME", kProbeName},
            {"GIT_AUTHOR_EMAIL", kProbeEmail},
            {"GIT_COMMITTER_NAME", kProbeName},
            {"GIT_COMMITTER_EMAIL", kProbeEmail},
            {"GIT_AUTHOR_DATE", kProbeDate},
            {"GIT_COMMITTER_DATE", kProbeDate},
            {"LC_ALL", "C"}};
}

struct ProbeAnswer {
    // 0 or 1, since integration_git turns every other exit code into an error. What 1 means
    // depends on the command: a conflict for merge-tree, a failure for commit-tree.
    int status;
    std::string out;
};

// git with the store's objects, the probe's fixed identity and dates; exit 0 and 1 are answers.
base::Result<ProbeAnswer> integration_git(const std::string& root, const IntegrationObjectStore& store,
                                          const std::vector<std::string>& args) {
    TRY(process::Output out, run_git({.repo = root, .args = args, .env = probe_env(store)}));
    if (out.exit_code != 0 && out.exit_code != 1) return base::error("release-integration-probe-failed");
    return ProbeAnswer{out.exit_code, std::move(out.out)};
}

// Used for trees as well as commits: git ids have the same form whatever kind of object they name.
bool object_id_shape(std::string_view text) { return valid_commit(text); }

// rev-list prints ids in lower case, so an id given as "AB12" has to be looked up as "ab12". Only
// A to F can occur as capitals in a hexadecimal id, so other characters are left alone.
std::string lowercase(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

}  // namespace

// Git splits the alternates variable at colons and reads an entry that starts with a double quote
// as a C-style string. So /a/b passes unchanged, while /a:b must become "/a:b" in quotes to stay
// one entry.
std::string alternates_entry(const std::string& path) {
    if (path.find(':') == std::string::npos && (path.empty() || path.front() != '"')) return path;
    std::string out = "\"";
    for (char ch : path) {
        // Unsigned, because as a negative char a byte of UTF-8 text would pass the test for
        // control characters below.
        auto c = static_cast<unsigned char>(ch);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += ch;
        } else if (c < 0x20 || c == 0x7F) {
            // Room for the backslash, three octal digits and the terminating zero: a tab (9)
            // becomes \011.
            char oct[5];
            std::snprintf(oct, sizeof oct, "\\%03o", c);
            out += oct;
        } else {
            out += ch;
        }
    }
    return out + "\"";
}

// The prefix is dropped if present but not demanded: with prefix "v", both "v1.2.0" and "1.2.0"
// are parsed as 1.2.0. Callers that need the prefix must check for it themselves.
bool is_release_tag(std::string_view tag, std::string_view prefix) {
    if (starts_with(tag, prefix)) tag.remove_prefix(prefix.size());
    return parse_semver(tag).has_value();
}

// A failed git call gives the same empty list as a commit that no release tag contains.
std::vector<std::string> containing_release_tags(const std::string& root, const std::string& commit,
                                                 const std::string& prefix) {
    std::string out = git_run(root, {"tag", "--contains", commit, "--list", "--end-of-options", prefix + "*"})
                          .value_or("");
    std::vector<std::string> tags;
    // The pattern also lets through names that merely begin with the prefix, such as "vnext" for
    // "v"; the version check drops them.
    for (auto line : split_lines(out))
        if (is_release_tag(line, prefix)) tags.emplace_back(line);
    return tags;
}

// Fills `existing` first and `released` second, and an early return keeps what is known so far. A
// commit in `existing` but not in `released` is therefore either unreleased or could not be
// checked.
CommitFacts commit_facts(const std::string& root, const std::vector<std::string>& commits,
                         const std::string& prefix) {
    CommitFacts facts;
    std::vector<std::string> asked;
    for (const auto& c : commits)
        if (valid_commit(c) && std::find(asked.begin(), asked.end(), c) == asked.end()) asked.push_back(c);
    if (asked.empty()) return facts;

    // One cat-file for every commit: "<id> commit <size>" or "<input> missing" per line.
    std::string input;
    for (const auto& c : asked) input += c + "^{commit}\n";
    auto answer = git_run(root, {"cat-file", "--batch-check=%(objecttype)"}, input);
    if (!answer) return facts;
    auto lines = split_lines(*answer);
    // The format prints the type alone, so a commit answers exactly "commit". Answers come in the
    // order of the requests, which is why line i belongs to asked[i].
    for (size_t i = 0; i < asked.size() && i < lines.size(); ++i)
        if (lines[i] == "commit") facts.existing.insert(asked[i]);
    if (facts.existing.empty()) return facts;

    // The release tags whose target is a commit, read once.
    std::string refs = git_run(root, {"for-each-ref", "--format=%(refname:strip=2) %(*objecttype)%(objecttype)",
                                      "--end-of-options", "refs/tags/"})
                           .value_or("");
    std::vector<std::string> tags;
    for (auto line : split_lines(refs)) {
        size_t space = line.rfind(' ');
        if (space == std::string_view::npos) continue;
        // "v1.2.0 committag" splits into the name v1.2.0 and the type committag; a tag on a tree
        // gives "treetag" and is passed over.
        std::string_view name = line.substr(0, space), type = line.substr(space + 1);
        // Annotated tags print the peeled type then "tag"; lightweight ones just "commit".
        if ((type == "committag" || type == "commit") && starts_with(name, prefix) &&
            is_release_tag(name, prefix))
            tags.emplace_back(name);
    }
    if (tags.empty()) return facts;

    // A commit is released exactly when no walk from it escapes every release tag: the commits
    // listed are those reachable from the asked ones but from no tag.
    std::string revs;
    for (const auto& c : facts.existing) revs += c + "\n";
    // The full refs/tags/ path keeps a branch of the same name from being taken instead, and
    // ^{commit} peels an annotated tag to its commit.
    for (const auto& t : tags) revs += "^refs/tags/" + t + "^{commit}\n";
    auto unreleased = git_run(root, {"rev-list", "--stdin"}, revs);
    if (!unreleased) return facts;
    std::set<std::string> listed;
    for (auto line : split_lines(*unreleased)) listed.emplace(line);
    // In a history A, B, C with the tag on B, asking about A and C lists only C, so A is released.
    // The sets hold ids as the caller spelled them; only the lookup is in lower case.
    for (const auto& c : facts.existing)
        if (!listed.count(lowercase(c))) facts.released.insert(c);
    return facts;
}

// Returns the given commits that are the head or its ancestors, spelled as given. The set is also
// empty when the head is not a valid id or git fails, and rev-list fails as a whole over one
// commit it cannot find, so absence alone does not prove that a commit is outside.
std::set<std::string> commits_in_head(const std::string& root, const std::vector<std::string>& commits,
                                      const std::string& head) {
    std::set<std::string> in_head;
    if (commits.empty() || !valid_commit(head)) return in_head;
    // Listed are the commits reachable from the asked ones but not from the head.
    std::string revs;
    for (const auto& c : commits) revs += c + "\n";
    revs += "^" + head + "\n";
    auto outside = git_run(root, {"rev-list", "--stdin"}, revs);
    if (!outside) return in_head;
    std::set<std::string> listed;
    for (auto line : split_lines(*outside)) listed.emplace(line);
    for (const auto& c : commits)
        if (!listed.count(lowercase(c))) in_head.insert(c);
    return in_head;
}

namespace {

using AncestorTest = std::function<bool(const std::string&, const std::string&)>;

// Moves the base forward to the latest dependency, which works only if the base and all
// dependencies lie on one line. Take T, A, B, C in order, base T and candidate C with dependencies
// on B, then A: B replaces T, and A, being older than B, changes nothing. Two dependencies on
// separate branches give the diverge error.
base::Result<std::string> chain_base_by(const AncestorTest& is_ancestor, const std::string& base,
                                        const std::string& commit, const std::vector<std::string>& dependencies) {
    std::string b = base;
    for (const auto& d : dependencies) {
        // The commit is all that follows the first '@', so the part before it must not contain
        // one.
        size_t at = d.find('@');
        if (at == std::string::npos) return base::error("invalid-release-dependency");
        std::string c = d.substr(at + 1);
        if (!is_ancestor(c, commit)) return base::error("release-dependency-not-ancestor");
        if (is_ancestor(b, c))
            b = c;
        else if (!is_ancestor(c, b))
            return base::error("release-dependencies-diverge");
    }
    // Decides only while b is still the given base, as with no dependencies: a dependency that
    // replaced it has passed this same test in the loop.
    if (!is_ancestor(b, commit)) return base::error("release-candidate-outside-current-line");
    return b;
}

// The merges come from `graph` where it can tell, else from git.
base::Result<std::optional<std::string>> foreign_chain_merge_by(const std::string& root,
                                                                const AncestorTest& is_ancestor,
                                                                const AncestryGraph* graph,
                                                                const std::string& base,
                                                                const std::string& commit,
                                                                const std::string& head) {
    // Stays empty when there is no graph or it cannot tell, which differs from an empty list,
    // meaning that the chain has no merges.
    std::optional<std::vector<std::string>> merges;
    if (graph) merges = graph->first_parent_merges(base, commit);
    if (!merges) {
        TRY(std::string text, git_checked(root, {"rev-list", "--first-parent", "--merges", "--end-of-options",
                                                 base + ".." + commit}));
        merges.emplace();
        for (auto line : split_lines(text)) merges->emplace_back(line);
    }
    for (const auto& m : *merges) {
        // Merges the head already contains are passed over, but the candidate commit itself is
        // reported if it is a merge, even when the head contains it. The list runs from the
        // candidate back towards the base, so the merge found is the one nearest the candidate.
        if (m != commit && is_ancestor(m, head)) continue;
        return std::optional<std::string>(m);
    }
    // Success with nothing inside: no such merge, as opposed to an error from git.
    return std::optional<std::string>();
}

// The returned function refers to the caller's `root` string, so it must not outlive it.
AncestorTest git_ancestry(const std::string& root) {
    return [&root](const std::string& a, const std::string& d) { return git_is_ancestor(root, a, d); };
}

}  // namespace

// The version for a single candidate, which puts each ancestry question to git; chain_checks runs
// the same steps with a graph in front.
base::Result<std::string> chain_base(const std::string& root, const std::string& base,
                                     const std::string& commit,
                                     const std::vector<std::string>& dependencies) {
    return chain_base_by(git_ancestry(root), base, commit, dependencies);
}

base::Result<std::optional<std::string>> foreign_chain_merge(const std::string& root,
                                                             const std::string& base,
                                                             const std::string& commit,
                                                             const std::string& head) {
    return foreign_chain_merge_by(root, git_ancestry(root), nullptr, base, commit, head);
}

// checks[i] belongs to candidates[i], and an entry left as created means no problem was found.
// Candidates with dependencies are settled one by one; the others share the tag as base, so they
// are tested together and looked at singly only if a shared walk fails or finds a merge.
std::vector<ChainCheck> chain_checks(const std::string& root, const std::string& current_tag,
                                     const std::string& head, const std::vector<StoredItem>& candidates) {
    std::vector<ChainCheck> checks(candidates.size());
    // Candidates with dependencies ask several ancestry questions each: one walk answers them,
    // and git is asked only what the walk cannot tell.
    std::vector<std::string> names{head};
    for (const auto& c : candidates) {
        if (c.dependencies.empty()) continue;
        names.push_back(c.commit);
        for (const auto& d : c.dependencies)
            if (size_t at = d.find('@'); at != std::string::npos) names.push_back(d.substr(at + 1));
    }
    std::optional<AncestryGraph> graph;
    // `names` starts with the head, so a second entry means that at least one candidate has
    // dependencies; otherwise this walk is not worth running.
    if (names.size() > 1) graph = AncestryGraph::load(root, current_tag, names);
    // Holds `graph` by reference, so it also uses the graph loaded later for the candidates
    // without dependencies.
    const AncestorTest is_ancestor = [&](const std::string& a, const std::string& d) {
        if (graph)
            if (auto known = graph->is_ancestor(a, d)) return *known;
        return git_is_ancestor(root, a, d);
    };
    // A failure is recorded in the candidate's own entry, so the other candidates are still
    // checked.
    auto one_by_one = [&](size_t i, const std::string& base) {
        auto merge = foreign_chain_merge_by(root, is_ancestor, graph ? &*graph : nullptr, base, candidates[i].commit, head);
        if (!merge)
            checks[i].merge_check_failed = true;
        else
            checks[i].foreign_merge = *merge;
    };
    // Positions rather than items, so that the shared walks can still write to the matching entry
    // of `checks`.
    std::vector<size_t> plain;
    for (size_t i = 0; i < candidates.size(); ++i) {
        if (!candidates[i].dependencies.empty()) {
            auto base = chain_base_by(is_ancestor, current_tag, candidates[i].commit, candidates[i].dependencies);
            if (!base)
                checks[i].chain_error = base.error();
            else
                one_by_one(i, *base);
        } else {
            plain.push_back(i);
        }
    }
    if (plain.empty()) return checks;

    // The tag is an ancestor of a commit exactly when the commit lies on an ancestry path from
    // the tag: one walk answers it for every candidate.
    std::string revs = "^" + current_tag + "\n";
    for (size_t i : plain) revs += candidates[i].commit + "\n";
    auto descendants = git_run(root, {"rev-list", "--ancestry-path", "--stdin"}, revs);
    std::set<std::string> on_path;
    if (descendants)
        for (auto line : split_lines(*descendants)) on_path.emplace(line);
    std::vector<size_t> based;
    for (size_t i : plain) {
        // If A descends from the tag and B branched off before it, the walk lists A but not B.
        // When the walk failed, perhaps over one bad commit, each candidate is asked about
        // separately so that the others still get an answer.
        bool ok = descendants ? on_path.count(lowercase(candidates[i].commit)) > 0
                              : git_is_ancestor(root, current_tag, candidates[i].commit);
        if (ok)
            based.push_back(i);
        else
            checks[i].chain_error = "release-candidate-outside-current-line";
    }
    if (based.empty()) return checks;

    // No merge on any first-parent chain since the tag means none on each; otherwise every
    // candidate is looked at on its own.
    revs = "^" + current_tag + "\n";
    for (size_t i : based) revs += candidates[i].commit + "\n";
    auto merges = git_run(root, {"rev-list", "--first-parent", "--merges", "--stdin"}, revs);
    // Only a successful empty answer settles it; a failed call goes on to the single checks.
    if (merges && merges->empty()) return checks;
    // Some chain holds a merge: one walk over these candidates answers each one's own.
    std::vector<std::string> tips{head};
    for (size_t i : based) tips.push_back(candidates[i].commit);
    // The candidates with dependencies are finished, so their graph can be replaced. If this load
    // fails, `graph` is empty and both helpers above turn to git.
    graph = AncestryGraph::load(root, current_tag, tips);
    for (size_t i : based) one_by_one(i, current_tag);
    return checks;
}

// Narrows a conflict down to the likely paths and items from the lists of changed paths. If the
// candidate changes a and b, X changes b and Y changes d, the result is path b with X and the
// candidate.
IntegrationConflict integration_conflicts(const StoredItem& c, const std::vector<const StoredItem*>& integrated) {
    std::set<std::string_view> own(c.changed_paths.begin(), c.changed_paths.end());
    std::vector<std::string> paths;
    for (const StoredItem* i : integrated)
        for (const auto& p : i->changed_paths)
            if (own.count(p)) paths.push_back(p);
    std::sort(paths.begin(), paths.end());
    paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
    // No path in common, so nothing narrows the conflict and all the candidate's paths are given.
    if (paths.empty()) {
        paths = c.changed_paths;
        std::stable_sort(paths.begin(), paths.end());
    }
    // The views point into `paths`, so the set is built after the last change to it.
    std::set<std::string_view> shared(paths.begin(), paths.end());
    std::vector<std::string> ids;
    for (const StoredItem* i : integrated)
        for (const auto& p : i->changed_paths)
            if (shared.count(p)) {
                ids.push_back(i->identity);
                // One shared path is enough; going on would add the same identity again.
                break;
            }
    // Reached when no integrated item shares a path with the candidate: none can be singled out,
    // so all are named.
    if (ids.empty())
        for (const StoredItem* i : integrated) ids.push_back(i->identity);
    ids.push_back(c.identity);
    std::sort(ids.begin(), ids.end());
    return {std::move(ids), std::move(paths)};
}

// Merges the candidates in the given order, each onto the result of those before it. An empty list
// means all of them merge cleanly; otherwise it holds one entry, for the first candidate that
// conflicts.
base::Result<std::vector<IntegrationConflict>> integration_probe(const GitContext& context,
                                                                 const std::string& head,
                                                                 const std::vector<StoredItem>& candidates) {
    // Declared before the session: locals are destroyed in reverse order, so the session goes
    // before the folder it works in.
    TRY(IntegrationObjectStore store, IntegrationObjectStore::create(context));
    const std::string& root = context.root;
    const std::string ident = std::string(kProbeName) + " <" + kProbeEmail + "> 0 +0000";
    std::optional<ProbeSession> session = ProbeSession::start(root, probe_env(store), store.path() + "/commit");
    std::string tip = head;
    std::vector<const StoredItem*> integrated;
    for (size_t k = 0; k < candidates.size(); ++k) {
        const StoredItem& candidate = candidates[k];
        const std::string& c = candidate.commit;
        // No separate ancestry test: a commit already in the tip merges cleanly into the tip's
        // own tree, and a probe commit with it as a second parent changes no later merge base,
        // so the outcome is the same with one git process less per candidate.
        std::optional<ProbeMerge> merged;
        if (session) {
            // A merge result is used as it is. On "no-answer" the session is dropped for good, and
            // this candidate and the later ones use separate git commands; any other error ends
            // the probe.
            auto answer = session->merge(tip, c);
            if (answer)
                merged = std::move(*answer);
            else if (answer.error() == "no-answer")
                session.reset();
            else
                return std::move(answer).take_error();
        }
        if (!merged) {
            TRY(ProbeAnswer one, integration_git(root, store, {"merge-tree", "--write-tree", "--messages",
                                                               "--name-only", "-z", "--end-of-options", tip, c}));
            // The tree id ends at the first zero byte or line break. The explicit length 2 is
            // needed because the literal would otherwise be read as empty, stopping at its leading
            // zero.
            merged = ProbeMerge{one.status == 0, one.out.substr(0, one.out.find_first_of(std::string_view("\0\n", 2)))};
        }
        bool has_tree = base::valid_utf8(merged->tree) && object_id_shape(merged->tree);
        // A conflict still prints the merged tree; one without it is git refusing the merge.
        if (!merged->clean && !has_tree) return base::error("release-integration-probe-failed");
        // The probe stops at the first conflict, as there is no merged result for later candidates
        // to build on.
        if (!merged->clean) return std::vector<IntegrationConflict>{integration_conflicts(candidate, integrated)};
        if (!has_tree) return base::error("release-integration-tree-missing");
        integrated.push_back(&candidate);
        if (k + 1 == candidates.size()) break;  // nothing merges onto the last result
        if (session) {
            // With the old tip and the candidate as parents, the new commit lets the next merge
            // find its merge base as if these merges were real.
            TRY(tip, session->commit(merged->tree, tip, c, ident, kProbeMessage));
            continue;
        }
        TRY(ProbeAnswer committed, integration_git(root, store, {"commit-tree", "-p", tip, "-p", c, "-m",
                                                                 kProbeMessage, "--end-of-options", merged->tree}));
        // Exit code 1 passes integration_git as an answer, but commit-tree has no such answer to
        // give, so it is an error here.
        if (committed.status != 0) return base::error("release-integration-commit-failed");
        if (!base::valid_utf8(committed.out)) return base::error("release-integration-commit-invalid");
        // commit-tree ends the id with a line break, which would fail the check of its form.
        std::string id(trim(committed.out));
        if (!object_id_shape(id)) return base::error("release-integration-commit-invalid");
        tip = std::move(id);
    }
    return std::vector<IntegrationConflict>{};
}

}  // namespace release
