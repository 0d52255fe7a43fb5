/*
 * Checks how a project's release contract is read, using temporary Git repositories. Two kinds of
 * trouble are kept apart: a defect in the contract or in the files it names makes parse_contract
 * fail with one exact sentence, while an unsuitable Git state still yields a contract and is
 * listed in its blockers. The field defects start from one fixture contract with a single value
 * changed, so the sentence shows which check refused it. The last tests cover projects without a
 * usable contract and the rules for tag prefixes.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "release/contract.h"
#include "release/contract_command.h"
#include "repo.h"

using namespace release;
using namespace release_test;

namespace {

// Asks for removal instead of replacement. It is not valid JSON, so it cannot clash with a real
// replacement value.
const std::string kErase = "<erase>";

// The contract of the fixture project with one value replaced (given as JSON text) or erased.
std::string edited_contract(const std::string& pointer, const std::string& value) {
    // The fixture is read afresh on each call, so one case does not inherit the damage done by
    // another.
    Json doc = Json::parse(read_file(fixture("project/kivo.release.json")));
    Json::json_pointer ptr(pointer);
    // Erasing goes through the parent: for /project/name that is /project, and the key is name.
    // The key is a string, so this works for object members only; on a list element the library
    // throws. Assigning through the pointer also adds a last member that was not there.
    if (value == kErase)
        doc[ptr.parent_pointer()].erase(ptr.back());
    else
        doc[ptr] = Json::parse(value);
    return doc.dump(2);
}

}  // namespace

TEST(ReleaseContract, ReadsTheFixtureContract) {
    TempDir tmp;
    ProjectRepo repo(tmp / "p");
    auto c = parse_contract(repo.path());
    ASSERT_TRUE(c) << c.error();
    EXPECT_EQ(c->current_version, "1.2.0");
    EXPECT_EQ(c->tag_prefix, "v");
    // The tag is the prefix joined to the version: v and 1.2.0 give v1.2.0. It must exist for the
    // blockers to be empty.
    EXPECT_EQ(c->current_tag, "v1.2.0");
    EXPECT_EQ(c->path, repo / "kivo.release.json");
    EXPECT_EQ(c->branch, "main");
    EXPECT_EQ(c->head, repo.base());
    EXPECT_FALSE(c->dirty);
    EXPECT_TRUE(c->blockers.empty());
    ASSERT_EQ(c->steps.size(), 6u);  // one per stage, in stage order
    EXPECT_EQ(c->steps[0].title, "Check");
    EXPECT_EQ(c->steps[1].command, "node scripts/release.mjs bump {version}");
    EXPECT_EQ(c->steps[2].command, "cargo build --release (cwd: tools)");
    EXPECT_EQ(c->steps[2].targets, std::vector<std::string>{"dist/app.tar"});
    // The quotes belong to the display form. install_command_from_contract returns the same
    // command with the two words as one unquoted argument.
    EXPECT_EQ(c->steps[4].command, "bash scripts/install.sh \"two words\"");
    EXPECT_EQ(c->steps[4].effect, "external");
    EXPECT_EQ(c->rollback, std::vector<std::string>{"Delete the tag"});
    EXPECT_EQ(c->stop_conditions, std::vector<std::string>{"Any check fails"});
}

// The sentences also show the order of checks: a yaml source at a missing path reports the missing
// file, while yaml at Cargo.toml reports the unknown kind, so the file is looked for first. The
// short version row replaces the whole source list, so that no other source can disagree with it.
// For placeholders, {ver} and {} are unknown, but {version without its closing brace is
// incomplete.
TEST(ReleaseContract, EachDefectHasItsSentence) {
    TempDir tmp;
    ProjectRepo repo(tmp / "p");
    // Makes dist exist as a folder, so that the managed path dist is refused for not being a
    // regular file and not for being missing.
    std::filesystem::create_directories(repo / "dist");
    // Absent and wrong values can give different sentences: an executionMode of shared is refused
    // by the adapter check, an erased one by the field reader. The schema version must be the
    // integer 1, so 1.0, the text "1" and 2 are refused alike. Executables are matched by exact
    // case, so Node fails.
    struct Case {
        // The value is JSON text, so a string carries its own quotes. The pointer inside a version
        // source is separate data for the reader: "version" without a slash gives
        // package.jsonversion, because path and pointer are joined with nothing between them.
        std::string pointer, value, expected;
    } cases[] = {
        {"/schemaVersion", "1.0", "kivo.release.json uses an unsupported schema version."},
        {"/schemaVersion", "\"1\"", "kivo.release.json uses an unsupported schema version."},
        {"/schemaVersion", "2", "kivo.release.json uses an unsupported schema version."},
        {"/schemaVersion", kErase, "kivo.release.json uses an unsupported schema version."},
        {"/project", kErase, "The release contract has no project object."},
        {"/project", "[]", "The release contract has no project object."},
        {"/project/name", "\"  \"", "The release contract has no valid name."},
        {"/project/name", "\"a\\nb\"", "The release contract has no valid name."},
        {"/git", kErase, "The release contract has no git object."},
        {"/git/requiredBranch", "7", "The release contract has no valid requiredBranch."},
        {"/git/requireClean", "false", "The release contract must fail closed on Git state and the current version tag."},
        {"/git/requireTagAncestor", kErase, "The release contract must fail closed on Git state and the current version tag."},
        {"/adapter", kErase, "The release contract has no adapter object."},
        {"/adapter/kind", "\"script\"", "The release adapter is not an owned existing command."},
        {"/adapter/executionMode", "\"shared\"", "The release adapter is not an owned existing command."},
        {"/adapter/executionMode", kErase, "The release contract has no valid executionMode."},
        {"/adapter/manifest", kErase, "The release contract has no valid manifest."},
        {"/adapter/implementation", "\"missing.mjs\"", "Missing release source: missing.mjs."},
        {"/adapter/managedPaths", "[]", "The release adapter has no managed paths."},
        {"/adapter/managedPaths", "[1]", "A managed release path is not text."},
        {"/adapter/managedPaths", "[\"../x\"]", "Release path leaves the project: ../x."},
        {"/adapter/managedPaths", "[\"dist\"]", "Release source is not a safe regular file: dist."},
        {"/adapter/command", kErase, "The adapter has no command."},
        {"/adapter/script", kErase, "The release contract has no valid script."},
        {"/adapter/manifest", "\"extra/broken.json\"", "The release manifest is not valid JSON."},
        {"/adapter/script", "\"nosuch\"", "The declared release script is missing from its manifest."},
        {"/adapter/script", "\"chained\"", "The manifest release script contains unsupported shell syntax."},
        {"/adapter/script", "\"blank\"", "The manifest release script is empty."},
        {"/adapter/command/cwd", "\"tools\"", "The manifest release script differs from the declared adapter."},
        {"/commands", kErase, "The release contract has no commands object."},
        {"/commands/dryRun", kErase, "The release contract has no dry-run command."},
        {"/commands/release", kErase, "The release contract has no release command."},
        {"/commands/release", "\"npm run release\"", "A release command is not an object."},
        {"/commands/release/executable", "\"make\"", "The release contract uses an unknown executable: make."},
        {"/commands/release/executable", "\"Node\"", "The release contract uses an unknown executable: Node."},
        {"/commands/release/executable", kErase, "The release contract has no valid executable."},
        {"/commands/release/args", kErase, "A release command has no argument list."},
        {"/commands/release/args", "[\"ok\", 1]", "A release argument is not text."},
        {"/commands/release/args", "[\"a\\rb\"]", "A release command contains an invalid argument."},
        {"/commands/release/args", "[\"--password=hunter2\"]", "A release command contains an argument that resembles a secret."},
        {"/commands/release/args", "[\"{ver}\"]", "A release command contains an unknown {ver} placeholder."},
        {"/commands/release/args", "[\"{}\"]", "A release command contains an unknown {} placeholder."},
        {"/commands/release/args", "[\"{version\"]", "A release command contains an incomplete placeholder."},
        {"/commands/release/cwd", kErase, "The release contract has no valid cwd."},
        {"/commands/release/cwd", "\"nowhere\"", "A release command working directory does not exist."},
        {"/commands/release/cwd", "\"../x\"", "Release path leaves the project: ../x."},
        // The check runs `verify` where there is one: it is held to the same rules.
        {"/commands/verify", R"({"executable": "make", "args": ["test"], "cwd": "."})", "The release contract uses an unknown executable: make."},
        {"/commands/verify", R"({"executable": "cargo", "args": ["test"], "cwd": "nowhere"})", "A release command working directory does not exist."},
        {"/commands/verify", "\"cargo test\"", "A release command is not an object."},
        {"/inputs", kErase, "The release contract has no inputs list."},
        {"/inputs", "[1]", "A release input is not an object."},
        {"/inputs/0/id", kErase, "The release contract has no valid id."},
        {"/inputs/0/accepted", kErase, "The release contract has no accepted list."},
        {"/inputs/0/accepted", "[1]", "The release contract has a non-text accepted entry."},
        {"/inputs/0/accepted", "[]", "A release input has no accepted values."},
        {"/artifacts", kErase, "The release contract has no artifacts list."},
        {"/artifacts", "[[]]", "A release artifact is not an object."},
        {"/artifacts/0/path", "\"/etc/passwd\"", "Release path leaves the project: /etc/passwd."},
        {"/version", kErase, "The release contract has no version object."},
        {"/version/tagPrefix", kErase, "The release contract has no valid tagPrefix."},
        {"/version/tagPrefix", "\"-v\"", "The release contract has no valid tagPrefix."},
        {"/version/tagPrefix", "\"v 1\"", "The release contract has no valid tagPrefix."},
        {"/version/tagPrefix", "\"rel..\"", "The release contract has no valid tagPrefix."},
        {"/version/tagPrefix", "\"v*\"", "The release contract has no valid tagPrefix."},
        {"/version/sources", "[]", "The release contract has no version sources."},
        {"/version/sources", kErase, "The release contract has no version sources."},
        {"/version/sources", "[7]", "A version source is not an object."},
        {"/version/sources/0/kind", kErase, "The release contract has no valid kind."},
        {"/version/sources/0", R"({"kind": "yaml", "path": "nowhere.yaml"})", "Missing release source: nowhere.yaml."},
        {"/version/sources/0", R"({"kind": "yaml", "path": "Cargo.toml"})", "Unknown version source kind: yaml."},
        {"/version/sources/0", R"({"kind": "json", "path": "extra/latin1.txt", "pointer": "/v"})", "extra/latin1.txt is not UTF-8."},
        {"/version/sources/0", R"({"kind": "json", "path": "extra/broken.json", "pointer": "/v"})", "extra/broken.json is not valid JSON."},
        {"/version/sources/0", R"({"kind": "json", "path": "extra/numver.json", "pointer": "/version"})", "extra/numver.json/version has no version."},
        {"/version/sources/0", R"({"kind": "json", "path": "package.json", "pointer": "version"})", "package.jsonversion has no version."},
        {"/version/sources/0", R"({"kind": "json", "path": "package.json"})", "The release contract has no valid pointer."},
        {"/version/sources/0", R"({"kind": "toml-package", "path": "extra/workspace.toml"})", "extra/workspace.toml has no package version."},
        {"/version/sources/0", R"({"kind": "cargo-lock", "path": "Cargo.lock", "package": "dup"})", "Cargo.lock has no unique dup package version."},
        {"/version/sources/0", R"({"kind": "cargo-lock", "path": "Cargo.lock"})", "The release contract has no valid package."},
        {"/version/sources/0", R"({"kind": "json", "path": "extra/other.json", "pointer": "/version"})", "The declared version sources disagree."},
        {"/version/sources", R"([{"kind": "json", "path": "extra/short.json", "pointer": "/version"}])", "The current project version is not valid semantic versioning."},
        {"/changelog", kErase, "The release contract has no changelog object."},
        {"/changelog/path", kErase, "The release contract has no valid path."},
        {"/changelog/path", "\"NEWS.md\"", "Missing release source: NEWS.md."},
        {"/changelog/unreleasedHeading", kErase, "The release contract has no valid unreleasedHeading."},
        {"/changelog/unreleasedHeading", "\"## Next\"", "The changelog has no declared Unreleased section."},
        {"/pipeline", kErase, "The release contract has no pipeline object."},
        {"/pipeline/build", "[]", "The release contract has no build steps."},
        {"/pipeline/verification", kErase, "The release contract has no verification steps."},
        {"/pipeline/build/0", "\"step\"", "A release step is not an object."},
        {"/pipeline/build/0/title", kErase, "The release contract has no valid title."},
        {"/pipeline/build/0/id", kErase, "The release contract has no valid id."},
        {"/pipeline/build/0/command", kErase, "A release step has no command."},
        {"/pipeline/build/0/command/cwd", "\"nowhere\"", "A release command working directory does not exist."},
        {"/pipeline/build/0/effect", kErase, "A release step has no effect."},
        {"/pipeline/build/0/effect", "\"artifact\"", "A release step has no effect."},
        {"/pipeline/build/0/effect/kind", "\"network\"", "A release step declares an unknown effect."},
        {"/pipeline/build/0/stopConditions", "[]", "A release step has no stop conditions."},
        {"/pipeline/build/0/effect/targets", kErase, "The release contract has no targets list."},
        {"/recovery", kErase, "The release contract has no recovery object."},
        {"/recovery/rollback", kErase, "The release contract has no rollback list."},
        {"/recovery/resume", "[1]", "The release contract has a non-text resume entry."},
        {"/stopConditions", kErase, "The release contract has no stop conditions."},
        {"/stopConditions", "[\"a\", 1]", "A stop condition is not text."},
        {"/stopConditions", "[]", "The release contract has incomplete stop or recovery conditions."},
        {"/recovery/resume", "[]", "The release contract has incomplete stop or recovery conditions."},
    };
    // The rows share one repository, and each overwrites the contract. That leaves the worktree
    // dirty too, but this is a blocker and not a read error, so it cannot replace the sentence
    // expected.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pointer + " = " + c.value);
        write_file(repo / "kivo.release.json", edited_contract(c.pointer, c.value));
        auto read = parse_contract(repo.path());
        // A row that parses by mistake ends the whole test here, since there would be no error to
        // read on the next line.
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error(), c.expected);
    }
    write_file(repo / "kivo.release.json",
               edited_contract("/commands/verify", R"({"executable": "cargo", "args": ["test", "--offline"], "cwd": "tools"})"));
    auto with_verify = parse_contract(repo.path());
    EXPECT_TRUE(with_verify) << with_verify.error();
}

TEST(ReleaseContract, FileRules) {
    TempDir tmp;
    ProjectRepo repo(tmp / "p");
    const std::string contract = repo / "kivo.release.json";
    struct Case {
        std::string name;
        // Called from the loop and not while the table is built, because the cases all use the
        // same path.
        std::function<void()> make;
        std::string expected;
    } cases[] = {
        {"not JSON", [&] { write_file(contract, "{\"schemaVersion\": 1,"); }, "kivo.release.json is not valid JSON."},
        // A repeated key is ambiguous: the contract fails closed.
        {"repeated key", [&] { write_file(contract, "{\"schemaVersion\": 1, \"schemaVersion\": 1}"); }, "kivo.release.json is not valid JSON."},
        {"a folder", [&] { std::filesystem::create_directory(contract); }, "Release source is not a safe regular file: kivo.release.json."},
        {"link outside", [&] {
             // The target holds a valid contract, so its place outside the project is the only
             // thing left to refuse.
             write_file(tmp / "outside.json", read_file(fixture("project/kivo.release.json")));
             std::filesystem::create_symlink(tmp / "outside.json", contract);
         }, "Release source leaves the project: kivo.release.json."},
        {"one byte over 256 KiB", [&] {
             // 256 KiB is 262144 bytes, so the padding brings the file to 262145. Spaces after a
             // JSON value are legal, which leaves size as the only defect. The fixture must be
             // shorter than this, or the unsigned subtraction would wrap.
             std::string text = read_file(fixture("project/kivo.release.json"));
             write_file(contract, text + std::string(262145 - text.size(), ' '));
         }, "Release source is not a safe regular file: kivo.release.json."},
        {"missing", [&] {}, "Missing release source: kivo.release.json."},
        {"dangling link", [&] { std::filesystem::create_symlink(tmp / "nowhere.json", contract); },
         "Missing release source: kivo.release.json."},
        // Opened without waiting for a writer, then refused for what it is.
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(contract.c_str(), 0600), 0); },
         "Release source is not a safe regular file: kivo.release.json."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears what the case before left, be it a file, a folder or a link; a link is removed
        // without touching its target. Nothing there is no error, and for the missing case this
        // clearing is the whole setup.
        std::filesystem::remove_all(contract);
        c.make();
        auto read = parse_contract(repo.path());
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error(), c.expected);
    }
    // Exactly 256 KiB is read.
    std::string text = read_file(fixture("project/kivo.release.json"));
    // The last case left a FIFO here. Opening one for writing can wait for a reader, so it must go
    // before the file is written.
    std::filesystem::remove_all(contract);
    write_file(contract, text + std::string(262144 - text.size(), ' '));
    EXPECT_TRUE(parse_contract(repo.path()));
    // A link inside the project that stays inside is followed.
    std::filesystem::rename(contract, repo / "contracts.json");
    // A relative target is resolved from the link's own folder, so this leads to the file just
    // moved inside the project.
    std::filesystem::create_symlink("contracts.json", contract);
    EXPECT_TRUE(parse_contract(repo.path()));
}

// The lists are compared in order, with the branch blocker before the tag blocker. Each step
// builds on the branch and tag left by the one before, so the steps cannot be rearranged freely.
TEST(ReleaseContract, GitStateBlockers) {
    TempDir tmp;
    ProjectRepo repo(tmp / "p");
    // Parses again on each call to see the current Git state, and joins code and message so that a
    // whole list is compared at once.
    auto codes = [&] {
        auto c = parse_contract(repo.path());
        EXPECT_TRUE(c) << c.error();
        std::vector<std::string> out;
        for (const auto& b : c->blockers) out.push_back(b.code + ": " + b.message);
        return out;
    };
    repo.write("scratch.txt", "untracked");
    EXPECT_EQ(codes(), std::vector<std::string>{"dirty-worktree: The active worktree has uncommitted changes."});
    std::filesystem::remove(repo / "scratch.txt");

    repo.git({"checkout", "-q", "-b", "topic"});
    repo.commit("on topic");
    repo.git({"tag", "-d", "v1.2.0"});
    EXPECT_EQ(codes(), (std::vector<std::string>{
                           "wrong-branch: The release plan requires main; the active branch is topic.",
                           "missing-current-tag: The current version has no v1.2.0 tag."}));

    // The tag on a commit that HEAD does not contain.
    repo.git({"checkout", "-q", "--orphan", "other"});
    // An orphan branch has no parent commit, so this one shares no history with topic. The tag
    // made next exists but cannot be reached from there, which changes the blocker from missing to
    // not an ancestor.
    std::string side = repo.commit("side");
    repo.git({"tag", "v1.2.0"});
    repo.git({"checkout", "-q", "topic"});
    EXPECT_EQ(codes(), (std::vector<std::string>{
                           "wrong-branch: The release plan requires main; the active branch is topic.",
                           "tag-not-ancestor: v1.2.0 is not an ancestor of the active HEAD."}));

    // Detached HEAD on main's commit; a branch name with a leading space never matches.
    repo.git({"checkout", "-q", "--detach", repo.base()});
    // The -f moves the existing tag back to the base commit. HEAD is that same commit, and a
    // commit counts as its own ancestor, so only the branch blocker is left. With no branch
    // checked out, the name reported is HEAD.
    repo.git({"tag", "-f", "v1.2.0", repo.base()});
    EXPECT_EQ(codes(), std::vector<std::string>{"wrong-branch: The release plan requires main; the active branch is HEAD."});
}

TEST(ReleaseContract, ContractStepClassification) {
    TempDir tmp;
    // Repo is used in place of ProjectRepo, so there is no contract or release script at first,
    // and the answer carries no attention.
    Repo repo(tmp / "p");
    repo.commit("empty");
    auto step = [&] { return contract_step(repo.path()); };
    EXPECT_EQ(step().classification, "unsupported");
    EXPECT_FALSE(step().attention);
    // Only the script named release counts. The other three contain release or publish but do not
    // match, so one candidate is left and the answer is detected, not ambiguous.
    repo.write("package.json", R"({"scripts": {"release": "x", "prerelease": "x", "release-it": "x", "npm-publish": "x"}})");
    EXPECT_EQ(step().classification, "detected");
    EXPECT_EQ(step().attention->code, "missing-release-contract");
    EXPECT_EQ(step().attention->message, "Set up releases by describing the detected release command in kivo.release.json.");
    // All three names count: a colon suffix may follow release or publish, even an empty one as in
    // "publish:", and deploy matches as it is. Several candidates make the answer ambiguous.
    repo.write("package.json", R"({"scripts": {"release:prod": "x", "publish:": "x", "deploy": "x"}})");
    EXPECT_EQ(step().classification, "ambiguous");
    EXPECT_EQ(detected_release_scripts(repo.path()).size(), 3u);
    // The file now exists but has no schema version. The classification stays as the scripts made
    // it, while the attention changes to the sentence parse_contract gives for this defect.
    repo.write("kivo.release.json", "{}");
    EXPECT_EQ(step().classification, "ambiguous");
    EXPECT_EQ(step().attention->code, "invalid-release-contract");
    EXPECT_EQ(step().attention->message, "kivo.release.json uses an unsupported schema version.");
}

TEST(ReleaseContract, TagPrefixMustBeARefNameStart) {
    // A prefix is judged as the start of a name, since the version follows it: "v." is fine
    // because v.1.2.0 does not end in a dot.
    for (std::string_view good : {"v", "release/", "app-v", "@", "v.", "r_1+"})
        EXPECT_TRUE(valid_tag_prefix(good)) << good;
    // These break Git's rules for ref names: a component that starts with a dot or ends in .lock,
    // a double dot or slash, "@{", and control or special characters. A leading dash is refused
    // too, because git could take a tag name such as --upload-pack=x for an option.
    for (std::string_view bad : {"-v", "--upload-pack=x", "/v", ".v", "a/.b", "a..b", "a//b", "v~", "v^",
                                 "v:", "v?", "v[", "v\\", "v\x7f", "a@{", "x.lock/y", "v\t"})
        EXPECT_FALSE(valid_tag_prefix(bad)) << bad;
}
