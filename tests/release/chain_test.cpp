/*
 * Exercises release chain checks and conflict probing against real git repositories that are built
 * on the spot. Where history is needed, a test starts from Branches, adds merges, orphans or tags
 * with plain git commands, and returns to main so that HEAD stays the line being released. Batched
 * answers are compared with the slower one-at-a-time functions or with git itself, and results are
 * flattened into short strings so that one comparison covers value, error and order. Differences
 * in git_processes_started() pin how many processes a call may spend, so nothing else that runs
 * git may come between the two readings.
 */
#include <gtest/gtest.h>

#include "release/chain.h"
#include "release/ancestry.h"
#include "base/utf8.h"
#include "release/probe_session.h"
#include "repo.h"

using namespace release;
using namespace release_test;

namespace {

// Points the system's temporary folder somewhere private for one scope.
class TempFolderScope {
public:
    // The old value is copied into a string before setenv runs, because the pointer from getenv
    // may no longer be valid afterwards. The variable belongs to the whole process, so nested
    // scopes must end in reverse order to restore the right value.
    explicit TempFolderScope(const std::string& dir) {
        if (const char* old = ::getenv("TMPDIR")) m_old = old;
        ::setenv("TMPDIR", dir.c_str(), 1);
    }
    ~TempFolderScope() {
        if (m_old)
            ::setenv("TMPDIR", m_old->c_str(), 1);
        else
            ::unsetenv("TMPDIR");
    }

private:
    // Empty means the variable was not set at all, which the destructor must tell apart from a
    // variable set to an empty string: the first is unset again, the second is put back.
    std::optional<std::string> m_old;
};

// Builds the identity as ticket@commit, the same form the tests use for dependency entries;
// conflicts_text relies on the '@' to cut it back to the ticket. Dependencies stay empty unless
// the test fills them in later.
StoredItem candidate(const std::string& ticket, const std::string& commit, std::vector<std::string> paths) {
    StoredItem i;
    i.ticket = ticket;
    i.commit = commit;
    i.identity = ticket + "@" + commit;
    i.changed_paths = std::move(paths);
    return i;
}

// A project tagged v1.2.0 with three feature branches off the tag: f1 and f3 change a.txt in
// incompatible ways, f2 adds b.txt.
struct Branches {
    // Declared before repo because repo is created inside this folder; members are destroyed in
    // reverse order, so the repository object goes before the folder does.
    TempDir tmp;
    ProjectRepo repo;
    std::string c1, c2, c3;
    explicit Branches(const std::string& name = "p") : repo(tmp / name) {
        repo.commit_file("a.txt", "base\n", "a");
        // With -f the tag moves here even if the name is already taken, so v1.2.0 names the commit
        // that adds a.txt.
        repo.git({"tag", "-f", "v1.2.0"});
        c1 = branch("f1", "a.txt", "one\n");
        c2 = branch("f2", "b.txt", "two\n");
        c3 = branch("f3", "a.txt", "three\n");
    }
    // Starts at the tag rather than at main, so the new commit sits directly on v1.2.0 whatever
    // main has gained since. Going back to main at the end keeps repo.head() meaning main's commit
    // for the caller. The branch name must be new, since checkout -b refuses an existing one.
    std::string branch(const std::string& name, const std::string& file, const std::string& text) {
        repo.git({"checkout", "-q", "-b", name, "v1.2.0"});
        std::string c = repo.commit_file(file, text, name);
        repo.git({"checkout", "-q", "main"});
        return c;
    }
    GitContext context() const { return git_context(repo.path()).value(); }
};

// Flattens a probe result to tickets, a bar, then paths: one conflict of APP-1 and APP-3 over
// a.txt reads "APP-1 APP-3 | a.txt". An empty list reads "clean", and a failed probe starts with
// "error: ", so the two can't be confused.
std::string conflicts_text(const base::Result<std::vector<IntegrationConflict>>& r) {
    if (!r) return "error: " + r.error();
    std::string out;
    for (const auto& c : *r) {
        for (const auto& i : c.identities) out += i.substr(0, i.find('@')) + " ";
        out += "|";
        for (const auto& p : c.paths) out += " " + p;
    }
    return out.empty() ? "clean" : out;
}

}  // namespace

TEST(ReleaseChain, ReleaseTagsContainingACommit) {
    Branches b;
    std::string base = b.repo.head();
    // Both names share the "v" prefix and point at the base commit, yet neither may be listed
    // below: a prerelease and a non-version are not release tags.
    b.repo.git({"tag", "v1.2.0-rc1"});
    b.repo.git({"tag", "vnext"});
    // An annotated tag is an object of its own that points at the commit, so this one checks that
    // the lookup follows it to c1.
    b.repo.git({"tag", "-a", "-m", "annotated", "v1.3.0", b.c1});
    EXPECT_EQ(containing_release_tags(b.repo.path(), base, "v"), (std::vector<std::string>{"v1.2.0", "v1.3.0"}));
    // c1 comes after v1.2.0, so only the later tag holds it; c2 is on a branch no tag reaches.
    EXPECT_EQ(containing_release_tags(b.repo.path(), b.c1, "v"), std::vector<std::string>{"v1.3.0"});
    EXPECT_TRUE(containing_release_tags(b.repo.path(), b.c2, "v").empty());
    EXPECT_TRUE(containing_release_tags(b.repo.path(), std::string(40, 'e'), "v").empty());

    // The batch answers the same questions with three git processes.
    std::string missing(40, 'e');
    uint64_t before = git_processes_started();
    // Includes a repeated commit, a well-formed id that doesn't exist and a string that is no id,
    // to show that bad names drop out of the sets without failing the batch.
    CommitFacts facts = commit_facts(b.repo.path(), {base, b.c1, b.c2, missing, b.c2, "not-a-commit"}, "v");
    EXPECT_EQ(git_processes_started() - before, 3u);
    EXPECT_EQ(facts.existing, (std::set<std::string>{base, b.c1, b.c2}));
    // c2 is missing here although it exists: being in the repository and being in a release are
    // separate facts.
    EXPECT_EQ(facts.released, (std::set<std::string>{base, b.c1}));
    // A tag that is no version, or that names no commit, contains nothing.
    b.repo.git({"tag", "-d", "v1.2.0", "v1.3.0"});
    // The name is a valid version but the tag points at a tree, which has no history that could
    // contain a commit.
    b.repo.git({"tag", "v2.0.0", b.repo.git({"rev-parse", "HEAD^{tree}"})});
    facts = commit_facts(b.repo.path(), {base, b.c1}, "v");
    EXPECT_TRUE(facts.released.empty());
    std::string upper = b.c1;
    for (char& c : upper) c = static_cast<char>(std::toupper(c));
    b.repo.git({"tag", "v3.0.0", b.c1});
    // The answer must carry the name exactly as the caller spelled it, in upper case, or the
    // caller couldn't find its own commit in the set.
    EXPECT_EQ(commit_facts(b.repo.path(), {upper}, "v").released, std::set<std::string>{upper});
}

TEST(ReleaseChain, ChainBase) {
    Branches b;
    const std::string root = b.repo.path();
    b.repo.git({"checkout", "-q", "f1"});
    std::string c1b = b.repo.commit_file("c.txt", "more\n", "after c1");
    b.repo.git({"checkout", "-q", "-b", "both", "f1"});
    // f1 has moved on to c1b and f2 left it at the tag, so neither side can fast-forward and a
    // real merge commit results, with c1 and c2 both in its history.
    b.repo.git({"merge", "-q", "--no-edit", "f2"});
    std::string both = b.repo.head();
    // An orphan branch begins with a commit that has no parent, so v1.2.0 is not among its
    // ancestors.
    b.repo.git({"checkout", "-q", "--orphan", "old"});
    std::string orphan = b.repo.commit("unrelated history");
    b.repo.git({"checkout", "-q", "main"});
    // Folds success and failure into one string: a base name or commit on success, the error code
    // otherwise.
    auto base = [&](const std::string& commit, std::vector<std::string> deps) {
        auto r = chain_base(root, "v1.2.0", commit, deps);
        return r ? *r : r.error();
    };
    EXPECT_EQ(base(b.c1, {}), "v1.2.0");
    // Without dependencies the tag is the base; with one, the dependency's commit takes its place,
    // because c1 is an ancestor of c1b.
    EXPECT_EQ(base(c1b, {"APP-1@" + b.c1}), b.c1);
    // c1 and c2 are both ancestors of the candidate, but neither contains the other, so there is
    // no single newest one to build on.
    EXPECT_EQ(base(both, {"APP-1@" + b.c1, "APP-2@" + b.c2}), "release-dependencies-diverge");
    EXPECT_EQ(base(orphan, {}), "release-candidate-outside-current-line");
    EXPECT_EQ(base(b.c1, {"APP-2@" + b.c2}), "release-dependency-not-ancestor");
    // The entry has no '@' and so names no commit, which is reported apart from a real commit that
    // is merely not an ancestor.
    EXPECT_EQ(base(b.c1, {"nope"}), "invalid-release-dependency");
}

TEST(ReleaseChain, ForeignChainMerge) {
    Branches b;
    const std::string root = b.repo.path();
    b.repo.git({"checkout", "-q", "-b", "merging", "f1"});
    // The history is now v1.2.0, c1, then a merge bringing in c2; --no-ff forces a merge commit.
    // The commit made next sits on top of it.
    b.repo.git({"merge", "-q", "--no-ff", "--no-edit", "f2"});
    std::string merge = b.repo.head();
    std::string after = b.repo.commit_file("d.txt", "d\n", "after the merge");
    b.repo.git({"checkout", "-q", "main"});
    // Separates the three outcomes: the check failed, it found a merge and returns its id, or it
    // succeeded and found none.
    auto found = [&](const std::string& commit, const std::string& head) {
        auto r = foreign_chain_merge(root, "v1.2.0", commit, head);
        return !r ? "error" : *r ? **r : "none";
    };
    std::string main_head = b.repo.head();
    EXPECT_EQ(found(b.c1, main_head), "none");
    EXPECT_EQ(found(after, main_head), merge);
    EXPECT_EQ(found(merge, main_head), merge);
    // Once HEAD contains the merge it is part of the released line; the merge itself as the
    // candidate is still reported.
    EXPECT_EQ(found(after, merge), "none");
    EXPECT_EQ(found(merge, merge), merge);
    // A base that git can't resolve has to come back as an error with a text, not as "no merge
    // found".
    auto bad = foreign_chain_merge(root, "nosuch", b.c1, main_head);
    ASSERT_FALSE(bad);
    EXPECT_FALSE(bad.error().empty());
}

TEST(ReleaseChain, BatchedChecksAgreeWithThePerCandidateOnes) {
    Branches b;
    const std::string root = b.repo.path();
    b.repo.git({"checkout", "-q", "-b", "merging", "f1"});
    b.repo.git({"merge", "-q", "--no-ff", "--no-edit", "f2"});
    std::string after = b.repo.commit_file("d.txt", "d\n", "after the merge");
    b.repo.git({"checkout", "-q", "--orphan", "old"});
    std::string orphan = b.repo.commit("unrelated history");
    b.repo.git({"checkout", "-q", "main"});
    const std::string head = b.repo.head();
    StoredItem dependant = candidate("DEP-1", after, {"d.txt"});
    // Same commit as MRG-1 further down, but based on c1 instead of the tag. The merge lies after
    // c1 too, so both must report it.
    dependant.dependencies = {"APP-1@" + b.c1};
    std::vector<StoredItem> plain = {candidate("APP-1", b.c1, {"a.txt"}), candidate("APP-2", b.c2, {"b.txt"}),
                                     candidate("OLD-1", orphan, {"o.txt"})};
    // A chain error is looked at first, then a failed merge check, then a found merge, so each
    // candidate yields exactly one entry, in input order.
    auto describe = [&](const std::vector<StoredItem>& items) {
        std::string out;
        for (const auto& c : chain_checks(root, "v1.2.0", head, items))
            out += (c.chain_error ? *c.chain_error : c.merge_check_failed ? "failed" : c.foreign_merge ? "merge " + *c.foreign_merge : "fine") + ";";
        return out;
    };
    uint64_t before = git_processes_started();
    EXPECT_EQ(describe(plain), "fine;fine;release-candidate-outside-current-line;");
    EXPECT_EQ(git_processes_started() - before, 2u);  // one walk for the bases, one for the merges
    // The tip of merging is the commit made after the merge, so its first parent is the merge
    // itself.
    std::string merge = b.repo.git({"rev-parse", "merging~1"});
    std::vector<StoredItem> all = plain;
    all.push_back(candidate("MRG-1", after, {"d.txt"}));
    all.push_back(dependant);
    std::string expected;
    // Works out the reference one candidate at a time. A candidate without a valid base stops
    // there, since the merge check needs a base to start from.
    for (const auto& c : all) {
        auto base = chain_base(root, "v1.2.0", c.commit, c.dependencies);
        if (!base) {
            expected += base.error() + ";";
            continue;
        }
        auto m = foreign_chain_merge(root, *base, c.commit, head);
        expected += !m ? "failed;" : *m ? "merge " + **m + ";" : "fine;";
    }
    before = git_processes_started();
    EXPECT_EQ(describe(all), expected);
    // Two walks of two processes each (one for the dependant, one once a merge shows), and the
    // two batched ones: none per candidate.
    EXPECT_EQ(git_processes_started() - before, 6u);
    // Spelling the answer out as well catches the case where both ways agree on something wrong.
    EXPECT_EQ(expected, "fine;fine;release-candidate-outside-current-line;merge " + merge + ";merge " + merge + ";");
}

// Every answer the walk gives is git's own, over commits before, at and after the tag, merges,
// unrelated history, names in upper case and names of no commit.
TEST(ReleaseChain, AncestryWalkAnswersAsGitDoes) {
    Branches b;
    const std::string root = b.repo.path();
    // This commit is older than the tag, so the walk may decline to answer about it.
    const std::string before_tag = b.repo.git({"rev-parse", "v1.2.0~1"});
    b.repo.git({"checkout", "-q", "f1"});
    std::string c1b = b.repo.commit_file("c.txt", "more\n", "after c1");
    b.repo.git({"checkout", "-q", "-b", "both", "f1"});
    b.repo.git({"merge", "-q", "--no-ff", "--no-edit", "f2"});
    std::string both = b.repo.head();
    std::string after_both = b.repo.commit_file("e.txt", "e\n", "after the merge");
    b.repo.git({"checkout", "-q", "--orphan", "old"});
    std::string orphan = b.repo.commit("unrelated history");
    b.repo.git({"checkout", "-q", "main"});
    std::string head = b.repo.commit_file("m.txt", "m\n", "on main after the tag");
    std::string upper = b.c2;
    for (char& c : upper) c = static_cast<char>(std::toupper(c));
    // The names the walk must be able to compare with one another: the tag itself and commits
    // built on it, one of them spelled in upper case.
    const std::vector<std::string> after{b.c1, b.c2, b.c3, c1b, both, after_both, head, upper, "v1.2.0"};
    std::vector<std::string> names = after;
    for (const std::string& n : {orphan, before_tag, std::string(40, 'e'), std::string("no such")}) names.push_back(n);

    uint64_t started = git_processes_started();
    auto graph = AncestryGraph::load(root, "v1.2.0", names);
    ASSERT_TRUE(graph);
    EXPECT_EQ(git_processes_started() - started, 2u);
    for (const auto& a : names) {
        for (const auto& d : names) {
            auto known = graph->is_ancestor(a, d);
            // An answer is required only when both names are at or after the tag. For other pairs
            // an empty answer is accepted, but any answer given must still match git.
            const bool tells = std::find(after.begin(), after.end(), a) != after.end() &&
                               std::find(after.begin(), after.end(), d) != after.end();
            if (tells) EXPECT_TRUE(known) << a << " " << d;
            if (known) EXPECT_EQ(*known, git_is_ancestor(root, a, d)) << a << " " << d;
        }
    }
    for (const auto& base : {std::string("v1.2.0"), b.c1, c1b, b.c2, head}) {
        for (const auto& c : names) {
            auto merges = graph->first_parent_merges(base, c);
            if (!merges) continue;
            // rev-list prints one id per line, newest first, so the comparison checks the order of
            // the merges as well as which ones are found.
            auto listed = git_run(root, {"rev-list", "--first-parent", "--merges", base + ".." + c});
            ASSERT_TRUE(listed) << base << ".." << c;
            std::string joined;
            for (const auto& m : *merges) joined += (joined.empty() ? "" : "\n") + m;
            EXPECT_EQ(joined, *listed) << base << ".." << c;
        }
    }
    // The loop above skips pairs without an answer, so this fixed case makes sure a merge is
    // really found: the first-parent path from after_both down to the tag passes just one.
    EXPECT_EQ(graph->first_parent_merges("v1.2.0", after_both), std::vector<std::string>{both});
    EXPECT_FALSE(AncestryGraph::load(root, "nosuch", names));
}

// Candidates with dependencies: the walk's checks are the per-candidate ones, from a fixed
// number of git processes.
TEST(ReleaseChain, ChecksOfDependantsFromOneWalk) {
    Branches b;
    const std::string root = b.repo.path();
    b.repo.git({"checkout", "-q", "f1"});
    std::vector<std::string> line{b.c1};
    // Gives five commits in a row, line[0] being c1 and line[4] the tip of f1, from which merging
    // then starts.
    for (int i = 0; i < 4; ++i) line.push_back(b.repo.commit_file("l" + std::to_string(i) + ".txt", "l\n", "line"));
    b.repo.git({"checkout", "-q", "-b", "merging", "f1"});
    b.repo.git({"merge", "-q", "--no-ff", "--no-edit", "f2"});
    std::string merged = b.repo.commit_file("z.txt", "z\n", "after the merge");
    b.repo.git({"checkout", "-q", "main"});
    const std::string head = b.repo.head();
    std::vector<StoredItem> items;
    auto add = [&](const std::string& commit, std::vector<std::string> deps) {
        items.push_back(candidate("DEP-" + std::to_string(items.size()), commit, {"x.txt"}));
        items.back().dependencies = std::move(deps);
    };
    // Four candidates, each depending on the commit just before it, such as line[1] on c1. Every
    // one has a different base, which is what would tempt a check into running git per candidate.
    for (size_t i = 1; i < line.size(); ++i) add(line[i], {"DEP-0@" + line[i - 1]});
    add(line[4], {"A-1@" + line[1], "A-2@" + line[3]});  // two on one line: the newer is the base
    add(merged, {"A-1@" + line[2]});                       // a merge between the base and the change
    add(line[2], {"A-1@" + b.c2});                         // not in the change's history
    add(merged, {"A-1@" + b.c2, "A-2@" + line[1]});        // on two lines
    std::string expected;
    // The reference text also names the base, so a candidate on line[4] with dependencies on
    // line[1] and line[3] reads "fine from" line[3].
    for (const auto& c : items) {
        auto base = chain_base(root, "v1.2.0", c.commit, c.dependencies);
        if (!base) {
            expected += base.error() + ";";
            continue;
        }
        auto m = foreign_chain_merge(root, *base, c.commit, head);
        expected += !m ? "failed;" : *m ? "merge " + **m + ";" : "fine from " + *base + ";";
    }
    uint64_t started = git_processes_started();
    auto checks = chain_checks(root, "v1.2.0", head, items);
    EXPECT_EQ(git_processes_started() - started, 2u);
    std::string got;
    // Results are matched to candidates by position, so chain_checks has to keep the input order
    // and return an entry for failed candidates too.
    for (size_t i = 0; i < items.size(); ++i) {
        const ChainCheck& c = checks[i];
        if (c.chain_error) {
            got += *c.chain_error + ";";
            continue;
        }
        // Looked up after the process count has been taken, since this call may start git itself;
        // it supplies the base name for the "fine from" text.
        auto base = chain_base(root, "v1.2.0", items[i].commit, items[i].dependencies);
        got += c.merge_check_failed ? "failed;" : c.foreign_merge ? "merge " + *c.foreign_merge + ";" : "fine from " + *base + ";";
    }
    EXPECT_EQ(got, expected);
    // Confirms that the samples really reach both kinds of error and a merge; otherwise two equal
    // strings could leave those cases untested.
    EXPECT_NE(expected.find("release-dependency-not-ancestor"), std::string::npos);
    EXPECT_NE(expected.find("release-dependencies-diverge"), std::string::npos);
    EXPECT_NE(expected.find("merge "), std::string::npos);
}

TEST(ReleaseChain, ProbeFindsConflictsAndLeavesTheRepositoryAlone) {
    Branches b;
    TempDir private_tmp;
    // Must come after private_tmp, which it points to, and is destroyed before it, so TMPDIR is
    // restored while the folder still exists.
    TempFolderScope scope(private_tmp.path());
    const GitContext ctx = b.context();
    const std::string head = b.repo.head();
    // Objects, refs and index are recorded before any probe, because a trial merge could write to
    // each of them.
    auto objects_before = listing(b.repo / ".git/objects");
    auto refs_before = b.repo.git({"for-each-ref"});
    auto index_before = read_file(b.repo / ".git/index");

    StoredItem one = candidate("APP-1", b.c1, {"a.txt"});
    StoredItem two = candidate("APP-2", b.c2, {"b.txt"});
    StoredItem three = candidate("APP-3", b.c3, {"a.txt", "z.txt"});
    // The same commit as three, but declaring paths no other candidate declares, so the real clash
    // over a.txt can't be traced to one of them.
    StoredItem three_alone = candidate("APP-3", b.c3, {"z.txt", "c.txt"});
    EXPECT_EQ(conflicts_text(integration_probe(ctx, head, {one, two})), "clean");
    // The clash appears when APP-1 joins APP-3. APP-2 was integrated too but shares no declared
    // path, so it is left out, and tickets come out sorted, not in the order of integration.
    EXPECT_EQ(conflicts_text(integration_probe(ctx, head, {two, three, one})), "APP-1 APP-3 | a.txt");
    // Only the second declares the file: every integrated candidate is named, with its paths.
    EXPECT_EQ(conflicts_text(integration_probe(ctx, head, {one, two, three_alone})), "APP-1 APP-2 APP-3 | c.txt z.txt");
    // A candidate already in HEAD counts as integrated without a merge.
    EXPECT_EQ(conflicts_text(integration_probe(ctx, b.c2, {two, one})), "clean");
    // The first candidate may already conflict with HEAD.
    EXPECT_EQ(conflicts_text(integration_probe(ctx, b.c3, {one, two})), "APP-1 | a.txt");
    // A HEAD that doesn't exist must give an error, not an empty list that would read as "clean".
    EXPECT_EQ(conflicts_text(integration_probe(ctx, std::string(40, 'e'), {one, two})),
              "error: release-integration-probe-failed");

    EXPECT_EQ(listing(b.repo / ".git/objects"), objects_before);
    EXPECT_EQ(b.repo.git({"for-each-ref"}), refs_before);
    EXPECT_EQ(read_file(b.repo / ".git/index"), index_before);
    EXPECT_TRUE(std::filesystem::is_empty(private_tmp.path()));  // every store was removed
}

TEST(ReleaseChain, ProbeInARepositoryWhosePathHoldsAColon) {
    // Git separates the entries of GIT_ALTERNATE_OBJECT_DIRECTORIES with colons on Unix, so this
    // path would be split in two if passed on unquoted.
    Branches b("pro:ject");
    StoredItem one = candidate("APP-1", b.c1, {"a.txt"});
    StoredItem two = candidate("APP-2", b.c2, {"b.txt"});
    StoredItem three = candidate("APP-3", b.c3, {"a.txt"});
    EXPECT_EQ(conflicts_text(integration_probe(b.context(), b.repo.head(), {one, two})), "clean");
    EXPECT_EQ(conflicts_text(integration_probe(b.context(), b.repo.head(), {one, three})), "APP-1 APP-3 | a.txt");
    EXPECT_EQ(alternates_entry("/a/b"), "/a/b");
    // An entry that begins with a double quote is read by git as a C-style quoted string, which
    // keeps the colon inside one path. Plain paths, as in the line before, stay as they are.
    EXPECT_EQ(alternates_entry("/a:b"), "\"/a:b\"");
    // A path that itself starts with a quote needs quoting even without a colon, or git would take
    // its first character as the start of a quoted string. Inner quotes and backslashes are
    // escaped.
    EXPECT_EQ(alternates_entry("\"/a\\b"), "\"\\\"/a\\\\b\"");
    // The newline becomes a three-digit octal escape.
    EXPECT_EQ(alternates_entry("/x:\n"), "\"/x:\\012\"");
}

TEST(ReleaseChain, ConflictNamesFromDeclaredPaths) {
    StoredItem a = candidate("A-1", std::string(40, '1'), {"x", "shared", "y"});
    StoredItem b = candidate("B-1", std::string(40, '2'), {"other"});
    StoredItem c = candidate("C-1", std::string(40, '3'), {"shared", "x", "shared"});
    // c shares "shared" and "x" with a and nothing with b, so b is not named. The repeated
    // "shared" counts once, and the paths come out sorted although c declares them in another
    // order.
    auto conflict = integration_conflicts(c, {&b, &a});
    EXPECT_EQ(conflict.paths, (std::vector<std::string>{"shared", "x"}));
    EXPECT_EQ(conflict.identities, (std::vector<std::string>{a.identity, c.identity}));
    // With nothing integrated before it there is no overlap to report, so the candidate's own
    // paths are listed, sorted.
    auto alone = integration_conflicts(c, {});
    EXPECT_EQ(alone.paths, (std::vector<std::string>{"shared", "shared", "x"}));  // repeats kept
    EXPECT_EQ(alone.identities, std::vector<std::string>{c.identity});
}

TEST(ReleaseChain, ProbeSessionAnswersAsOneProcessPerStepDoes) {
    Branches b;
    // Two changes to different ends of one file merge cleanly with an "Auto-merging" message,
    // which the session must read past to find the next answer.
    std::string lines;
    for (int i = 0; i < 30; ++i) lines += std::to_string(i) + "\n";
    b.repo.commit_file("long.txt", lines, "long");
    // Moves the tag to the commit that adds long.txt, so the two branches made next contain the
    // file. c1, c2 and c3 were made earlier and still sit on the old tag commit.
    b.repo.git({"tag", "-f", "v1.2.0"});
    // The first two characters are "0\n", so this replaces the first line; the next branch drops
    // the last three, "29\n", and replaces the last line. The untouched lines between let both
    // edits merge.
    std::string top = b.branch("top", "long.txt", "TOP\n" + lines.substr(2));
    std::string bottom = b.branch("bottom", "long.txt", lines.substr(0, lines.size() - 3) + "BOTTOM\n");
    const std::string head = b.repo.head();

    TempDir store;
    // New objects go to the store while the repository's own are read as alternates. Names and
    // dates are fixed because a commit id is a hash over them too: with a running clock the two
    // ways could not give equal ids. LC_ALL=C keeps git's messages untranslated.
    std::vector<process::EnvChange> env{{"GIT_OBJECT_DIRECTORY", store.path()},
                                        {"GIT_ALTERNATE_OBJECT_DIRECTORIES", b.repo / ".git/objects"},
                                        {"GIT_AUTHOR_NAME", "Kivo Release Probe"},
                                        {"GIT_AUTHOR_EMAIL", "release-probe@kivo.invalid"},
                                        {"GIT_COMMITTER_NAME", "Kivo Release Probe"},
                                        {"GIT_COMMITTER_EMAIL", "release-probe@kivo.invalid"},
                                        {"GIT_AUTHOR_DATE", "@0 +0000"},
                                        {"GIT_COMMITTER_DATE", "@0 +0000"},
                                        {"LC_ALL", "C"}};
    auto session = ProbeSession::start(b.repo.path(), env, store / "commit");
    ASSERT_TRUE(session);
    // The reference way: one git process per commit, in the same environment as the session. On
    // failure it returns the error text, so the id comparison fails and shows the reason.
    auto commit_tree = [&](const std::string& tree, const std::string& p1, const std::string& p2) {
        auto out = process::run({.argv = {"git", "-C", b.repo.path(), "commit-tree", "-p", p1, "-p", p2, "-m",
                                          "Kivo release integration probe", tree},
                                 .env = env});
        return out.ok() ? std::string(base::trim(out->out)) : out.error();
    };
    // Has to spell the same name, address and time as the environment above; any difference would
    // change the commit id.
    const std::string ident = "Kivo Release Probe <release-probe@kivo.invalid> 0 +0000";
    std::string tip = head;
    // Each round merges onto the commit made by the round before, so the session must find objects
    // that were written after it started.
    for (const std::string& c : {top, bottom, b.c2}) {
        // Each answer is taken before git prints the field that ends it, which comes only with
        // the next answer: waiting for it would stall until the first-answer limit.
        auto merged = session->merge(tip, c);
        ASSERT_TRUE(merged) << merged.error();
        ASSERT_TRUE(merged->clean);
        // Upper-case ids name the same parents.
        std::string upper = c;
        for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        auto id = session->commit(merged->tree, tip, upper, ident, "Kivo release integration probe");
        ASSERT_TRUE(id) << id.error();
        // The parents are in the same order, with c in lower case, so equal ids also show that the
        // session turned the upper-case id into the usual form.
        EXPECT_EQ(*id, commit_tree(merged->tree, tip, c));
        tip = *id;
    }
    auto clash = session->merge(b.c3, b.c1);  // f1 and f3 write a.txt differently
    // A conflict is a normal answer: the result holds a value whose clean flag is false, while an
    // error means the session could not answer.
    ASSERT_TRUE(clash) << clash.error();
    EXPECT_FALSE(clash->clean);
    EXPECT_FALSE(session->merge(tip, std::string(40, 'e')));  // an unknown commit ends the session
}
