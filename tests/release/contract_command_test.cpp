/*
 * Pins down the helpers that contract reading rests on: the display form of a command, the test
 * for secret-looking text, the step from a JSON command to a runnable one, and the readers for
 * versions, paths and fields. Most checks pass literal input and compare the exact result or error
 * text, so a reworded message fails here. The runnable and install tests need real folders,
 * because a command's working directory must exist.
 */
#include <gtest/gtest.h>

#include "release/contract_command.h"
#include "release/files.h"
#include "repo.h"

using namespace release;
using namespace release_test;

TEST(ReleaseCommand, DisplayForm) {
    EXPECT_EQ(format_command("npm", {"run", "release", "--tag=v{version}"}, "."), "npm run release --tag=v{version}");
    EXPECT_EQ(format_command("git", {"tag", "v1 beta"}, "."), "git tag \"v1 beta\"");
    // The working directory is compared as text: "." is left out, but "./" is shown although it
    // means the same folder.
    EXPECT_EQ(format_command("git", {"tag", "v1 beta"}, "./"), "git tag \"v1 beta\" (cwd: ./)");
    EXPECT_EQ(format_command("node", {}, "packages/app"), "node (cwd: packages/app)");
    // Display text cannot be split back into arguments: the empty one leaves just two spaces in a
    // row, while the others are quoted and escaped like JSON strings.
    EXPECT_EQ(format_command("bash", {"", "a\"b\\c", "\t\x01", "é"}, std::nullopt),
              "bash  \"a\\\"b\\\\c\" \"\\t\\u0001\" \"é\"");
}

// A keyword counts when = or : follows it, with white space allowed between. So "token   = 1"
// matches, but "--password-file" does not, because a dash comes next.
TEST(ReleaseCommand, SecretLookingText) {
    struct Case {
        std::string_view text;
        bool secret;
    } cases[] = {
        {"--password=x", true},   {"API_KEY: abc", true},  {"token   = 1", true},
        {"Private-Key:", true},   {"--password-file", false}, {"password", false},
        {"--token", false},       {"tokens", false},       {"credentials=1", false},
        // Only the first occurrence of a keyword is looked at.
        {"token rotation token=1", false},
        {"secret\xE3\x80\x80=x", true},  // U+3000 is white space
    };
    for (const Case& c : cases) EXPECT_EQ(looks_like_secret(c.text), c.secret) << c.text;
}

TEST(ReleaseCommand, RunnableCommands) {
    TempDir tmp;
    std::filesystem::create_directories(tmp / "tools");
    // Flattens a command into one line, with the temporary root cut from the working directory and
    // each argument in brackets, or gives the error text instead. Args of ["v{version}"] in tools
    // show as "npm @/tools [v1.3.0]".
    auto run = [&](const std::string& json, const std::string& version = "1.3.0") {
        auto c = executable_command(tmp.path(), Json::parse(json), version);
        if (!c) return c.error();
        std::string out = c->program + " @" + c->cwd.substr(tmp.path().size());
        for (const auto& a : c->args) out += " [" + a + "]";
        return out;
    };
    EXPECT_EQ(run(R"({"executable": "npm", "args": ["v{version}", "{version}.{version}"], "cwd": "tools"})"),
              "npm @/tools [v1.3.0] [1.3.0.1.3.0]");
    EXPECT_EQ(run(R"({"executable": "node", "args": [], "cwd": "."})"), "node @/.");
    EXPECT_EQ(run(R"([])"), "invalid-release-command");
    EXPECT_EQ(run(R"({"executable": "make", "args": [], "cwd": "."})"), "unknown-release-command");
    EXPECT_EQ(run(R"({"executable": "npm", "cwd": "."})"), "invalid-release-command");
    EXPECT_EQ(run(R"({"executable": "npm", "args": [1], "cwd": "."})"), "invalid-release-command");
    EXPECT_EQ(run(R"({"executable": "npm", "args": ["a}b"], "cwd": "."})"), "unsafe-release-command");
    EXPECT_EQ(run(R"({"executable": "npm", "args": ["{releaseCommit}"], "cwd": "."})"), "unsafe-release-command");
    EXPECT_EQ(run(R"({"executable": "npm", "args": ["--token={version}"], "cwd": "."})"), "unsafe-release-command");
    EXPECT_EQ(run(R"({"executable": "npm", "args": [], "cwd": "nowhere"})"), "missing-release-cwd");
    // This sentence and the next are those of safe_relative and text, not one of the short codes
    // above.
    EXPECT_EQ(run(R"({"executable": "npm", "args": [], "cwd": "../x"})"), "Release path leaves the project: ../x.");
    EXPECT_EQ(run(R"({"args": [], "cwd": "."})"), "The release contract has no valid executable.");
    // A version with a line break can never reach a command line.
    EXPECT_EQ(run(R"({"executable": "npm", "args": ["{version}"], "cwd": "."})", "1\n2"), "unsafe-release-command");
}

TEST(ReleaseCommand, InstallCommandIsTheSingleExternalOperation) {
    TempDir tmp;
    ProjectRepo repo(tmp / "p");
    auto install = install_command_from_contract(repo.path(), "1.3.0");
    ASSERT_TRUE(install) << install.error();
    EXPECT_EQ(install->program, "bash");
    EXPECT_EQ(install->args, (std::vector<std::string>{"scripts/install.sh", "two words"}));
    EXPECT_EQ(install->cwd, repo / ".");
    Json doc = Json::parse(read_file(repo / "kivo.release.json"));
    // A reference into doc, so each change made through ops is in the next dump. Two operations
    // and none are refused alike: there must be exactly one.
    auto& ops = doc["pipeline"]["externalOperations"];
    ops.push_back(ops[0]);
    write_file(repo / "kivo.release.json", doc.dump());
    EXPECT_EQ(install_command_from_contract(repo.path(), "1.3.0").error(), "unsupported-release-finalization");
    ops = Json::array();
    write_file(repo / "kivo.release.json", doc.dump());
    EXPECT_EQ(install_command_from_contract(repo.path(), "1.3.0").error(), "unsupported-release-finalization");
    write_file(repo / "kivo.release.json", "{");
    EXPECT_EQ(install_command_from_contract(repo.path(), "1.3.0").error(), "invalid-release-contract");
}

TEST(ReleaseVersionSources, TomlAndLockReaders) {
    EXPECT_EQ(version_from_package_toml("[package]\r\nname = \"a\"\r\nversion = \"1.4.0\"\r\n"), "1.4.0");
    // The section decides, not the first match: "9" belongs to dependencies and is passed over,
    // and "2" is found without spaces round the equals sign.
    EXPECT_EQ(version_from_package_toml("[dependencies]\nversion = \"9\"\n[package]\n  version=\"2\"  "), "2");
    // An inherited version ends the search with no result, even though a quoted version follows.
    EXPECT_FALSE(version_from_package_toml("[package]\nversion.workspace = true\nversion = \"1\"\n"));
    EXPECT_FALSE(version_from_package_toml("[package]\nname = \"a\"\n[dependencies]\nversion = \"1\"\n"));
    EXPECT_EQ(version_from_package_toml("[package]\nversion = \"1.0\\\"x\"\n"), "1.0\\\"x");  // taken literally
    EXPECT_EQ(quoted_assignment("version = \"\""), "");
    EXPECT_FALSE(quoted_assignment("version = \""));
    EXPECT_FALSE(quoted_assignment("versions = \"1\""));

    const std::string lock = "[[package]]\nname = \"a\"\nversion = \"1.0.0\"\n\n[[package]]\nversion = \"3\"\nname=\"b\"\n";
    EXPECT_EQ(version_from_cargo_lock(lock, "a"), "1.0.0");
    EXPECT_EQ(version_from_cargo_lock(lock, "b"), "3");  // the name may follow the version
    EXPECT_FALSE(version_from_cargo_lock(lock, "c"));
    // A second entry for the same name makes the answer ambiguous, so neither 1.0.0 nor 2.0.0 is
    // returned.
    EXPECT_FALSE(version_from_cargo_lock(lock + "[[package]]\nname = \"a\"\nversion = \"2.0.0\"\n", "a"));
}

TEST(ReleaseFiles, SafeRelativeAndSemver) {
    // A ".." component is refused even where the path would stay inside, as in "a/..". Dots within
    // a name, as in a..b, are allowed, and accepted paths are joined without being normalised.
    for (std::string bad : {"../x", "/etc/x", "a/../../b", "..", "a/.."})
        EXPECT_EQ(safe_relative("/p", bad).error(), "Release path leaves the project: " + bad + ".");
    EXPECT_EQ(safe_relative("/p", "./a/b").value(), "/p/./a/b");
    EXPECT_EQ(safe_relative("/p", "a..b/c").value(), "/p/a..b/c");

    auto semver = [](std::string_view t) {
        auto v = parse_semver(t);
        return v ? std::to_string(v->major) + "," + std::to_string(v->minor) + "," + std::to_string(v->patch) : "none";
    };
    EXPECT_EQ(semver("1.2.3"), "1,2,3");
    // A single plus sign and leading zeros are accepted, so 02 reads as 2. The next line is the
    // largest 64-bit value; one more is refused and does not wrap.
    EXPECT_EQ(semver("+1.02.3"), "1,2,3");
    EXPECT_EQ(semver("18446744073709551615.0.0"), "18446744073709551615,0,0");
    for (std::string_view bad : {"1.2", "1.2.3.4", "1..3", "1.2.3-beta", "18446744073709551616.0.0", " 1.2.3",
                                 "++1.2.3", "+.1.2", "1.2.3 ", "-1.2.3", ""})
        EXPECT_EQ(semver(bad), "none") << bad;
}

TEST(ReleaseFiles, FieldKinds) {
    Json obj = Json::parse(R"({"t": " main", "e": " ", "n": "a\u0000b", "o": {}, "l": ["", "x"], "m": ["x", 2]})");
    EXPECT_EQ(text(obj, "t").value(), " main");  // used as written
    EXPECT_EQ(text(obj, "e").error(), "The release contract has no valid e.");
    EXPECT_EQ(text(obj, "n").error(), "The release contract has no valid n.");
    EXPECT_EQ(text(obj, "zz").error(), "The release contract has no valid zz.");
    EXPECT_TRUE(object(obj, "o"));
    EXPECT_EQ(object(obj, "l").error(), "The release contract has no l object.");
    EXPECT_EQ(string_array(obj, "l").value(), (std::vector<std::string>{"", "x"}));
    EXPECT_EQ(string_array(obj, "m").error(), "The release contract has a non-text m entry.");
    EXPECT_EQ(string_array(obj, "o").error(), "The release contract has no o list.");
}
