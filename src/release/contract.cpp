/*
 * Turns the project's release contract into a `ReleaseContract`, or into the sentence for the
 * first defect found. `parse_contract` checks the sections in a fixed order, gives commands to
 * `parse_command` and version sources to `version_from_source`, and returns at the first error.
 * Git state is treated differently: a wrong branch, a dirty worktree or a tag problem becomes a
 * blocker inside a contract that still parses. `contract_step` sits on top and, when there is no
 * contract file, judges by the script names in package.json instead.
 */
#include "release/contract.h"

#include <sys/stat.h>

#include <array>
#include <set>

#include "release/contract_command.h"
#include "release/git.h"
#include "release/text.h"

namespace release {
namespace {

// `parse_contract` appends the steps of all stages to one flat list without the stage name, so
// this order alone fixes the sequence of the steps.
constexpr std::array<std::string_view, 6> kStages{"validations", "versioning",        "build",
                                                  "commitTag",   "externalOperations", "verification"};
constexpr std::array<std::string_view, 6> kEffects{"read",      "artifact", "external",
                                                   "workspace", "git-index", "git-history"};

// A missing key, the text "true" and the number 1 all count as false; only the JSON literal `true`
// passes.
bool is_true(const Json& obj, std::string_view key) {
    const Json* v = member(obj, key);
    return v && v->is_boolean() && v->get<bool>();
}

// Takes the null pointer of a missing member as "no". The text "1" and the floating-point 1.0 are
// refused too.
bool is_one(const Json* v) {
    if (!v) return false;
    if (v->is_number_unsigned()) return v->get<uint64_t>() == 1;
    if (v->is_number_integer()) return v->get<int64_t>() == 1;
    return false;
}

// The set has no quotes, backslash, `$`, `;`, `&` or `|`, so `validate_adapter` can find the words
// of a script by splitting at spaces. `=` is not in it either: a script with `--tag=latest` or a
// leading `NAME=value` is refused.
bool manifest_script_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("_./:@{}+- ").find(c) != std::string_view::npos;
}

// The content is thrown away: the read itself is the check that the path is acceptable, readable
// and within the size limit.
base::Status read_project_file(const std::string& root, const std::string& rel) {
    TRY(std::string ignored, read_safe_file(root, rel, kProjectFileLimit));
    return {};
}

// The version that every declared source agrees on.
base::Result<std::string> current_version(const std::string& root, const Json& version) {
    const Json* sources = member(version, "sources");
    if (!sources || !sources->is_array() || sources->empty())
        return base::error("The release contract has no version sources.");
    std::vector<std::string> values;
    for (const Json& s : *sources) {
        TRY(std::string v, version_from_source(root, s));
        values.push_back(std::move(v));
    }
    // Versions are compared as text, so "1.2.0" and "1.2.0+1" disagree although both are valid.
    for (const auto& v : values)
        if (v != values.front()) return base::error("The declared version sources disagree.");
    // All values are equal by now, so parsing the first one covers the rest.
    if (!parse_semver(values.front()))
        return base::error("The current project version is not valid semantic versioning.");
    return values.front();
}

// Needs `tag_prefix` and `current_version` already set in `c`. A failure of the first three git
// calls ends the parse, while a failed tag query only counts as "no". One call can add up to three
// blockers: branch, worktree, and one of the two about the tag.
base::Status sample_git_state(const std::string& root, const std::string& required_branch,
                              ReleaseContract& c) {
    TRY(c.branch, git(root, {"rev-parse", "--abbrev-ref", "HEAD"}));
    TRY(c.head, git(root, {"rev-parse", "HEAD"}));
    TRY(std::string status, git(root, {"status", "--porcelain=v1", "--untracked-files=normal"}));
    // Untracked files are part of this status output, so a single new file that git does not
    // ignore makes the worktree dirty.
    c.dirty = !status.empty();
    c.current_tag = c.tag_prefix + c.current_version;
    // The full ref name makes this an exact match: with prefix "v" and version "1.4.0" only
    // `refs/tags/v1.4.0` counts, not a branch called v1.4.0.
    bool present = git_run(root, {"show-ref", "--verify", "--quiet", "--end-of-options",
                                  "refs/tags/" + c.current_tag})
                       .has_value();
    // A tag on HEAD itself also counts as reachable, because git treats a commit as its own
    // ancestor.
    bool reachable = present && git_run(root, {"merge-base", "--is-ancestor", "--end-of-options",
                                               c.current_tag, "HEAD"})
                                    .has_value();
    if (c.branch != required_branch)
        c.blockers.push_back({"wrong-branch", "The release plan requires " + required_branch +
                                                  "; the active branch is " + c.branch + "."});
    if (c.dirty)
        c.blockers.push_back({"dirty-worktree", "The active worktree has uncommitted changes."});
    if (!present)
        c.blockers.push_back({"missing-current-tag", "The current version has no " + c.current_tag + " tag."});
    else if (!reachable)
        c.blockers.push_back({"tag-not-ancestor", c.current_tag + " is not an ancestor of the active HEAD."});
    return {};
}

}  // namespace

// Applies git's ref name rules to a prefix that will be followed by a version. That is why an
// ending such as "release/" is accepted here, although a complete ref name could not end that way.
bool valid_tag_prefix(std::string_view p) {
    if (p.empty() || p.front() == '-' || p.front() == '/' || p.front() == '.') return false;
    for (char ch : p) {
        // Where `char` is signed, bytes from 0x80 up are negative and would fall below 0x20;
        // without the cast every prefix with non-ASCII letters would be refused.
        auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7F || std::string_view(" ~^:?*[\\").find(ch) != std::string_view::npos)
            return false;
    }
    // ".lock" is refused only before a slash, since at the end of the prefix the version follows
    // it and the tag no longer ends in ".lock".
    for (std::string_view bad : {"..", "@{", "//", "/.", ".lock/"})
        if (p.find(bad) != std::string_view::npos) return false;
    return true;
}

// Ties the declared command to what the manifest really runs: both are brought into the display
// form of `format_command` and must be equal. For example `bash` with the arguments
// `scripts/release.sh` and `--ship` matches the script line "bash scripts/release.sh --ship".
base::Status validate_adapter(const std::string& root, const Json& adapter) {
    constexpr const char* kNotOwned = "The release adapter is not an owned existing command.";
    TRY(std::string kind, text(adapter, "kind"));
    if (kind != "existing-command") return base::error(kNotOwned);
    TRY(std::string mode, text(adapter, "executionMode"));
    if (mode != "adapter-owned") return base::error(kNotOwned);
    TRY(std::string manifest, text(adapter, "manifest"));
    TRY(std::string implementation, text(adapter, "implementation"));
    TRY_VOID(read_project_file(root, manifest));
    TRY_VOID(read_project_file(root, implementation));
    const Json* managed = member(adapter, "managedPaths");
    if (!managed || !managed->is_array() || managed->empty())
        return base::error("The release adapter has no managed paths.");
    // Every managed path must be readable already; a path that a release would first create fails
    // here.
    for (const Json& p : *managed) {
        if (!p.is_string()) return base::error("A managed release path is not text.");
        TRY_VOID(read_project_file(root, p.get<std::string>()));
    }
    const Json* command = member(adapter, "command");
    if (!command) return base::error("The adapter has no command.");
    // `display` ends in " (cwd: ...)" unless the folder is ".", and the manifest side below is
    // formatted without a folder. So only a command that runs in the project root can match.
    TRY(std::string display, parse_command(root, *command));
    TRY(std::string script, text(adapter, "script"));

    TRY(std::string bytes, read_safe_file(root, manifest, kProjectFileLimit));
    auto doc = parse_project_json(bytes);
    if (!doc) return base::error("The release manifest is not valid JSON.");
    const Json* scripts = member(*doc, "scripts");
    const Json* line = scripts ? member(*scripts, script) : nullptr;
    if (!line || !line->is_string())
        return base::error("The declared release script is missing from its manifest.");
    const std::string& s = line->get_ref<const std::string&>();
    for (char c : s)
        if (!manifest_script_char(c))
            return base::error("The manifest release script contains unsupported shell syntax.");
    std::vector<std::string> words;
    // Runs of spaces give no empty words. In "npm  publish" the first pass takes "npm" and sets
    // `i` to 4, the second finds a space right there and adds nothing, and the third takes
    // "publish".
    for (size_t i = 0; i < s.size();) {
        size_t end = s.find(' ', i);
        if (end == std::string::npos) end = s.size();
        if (end > i) words.push_back(s.substr(i, end - i));
        i = end + 1;
    }
    // Reached for an empty script and for one made of spaces; `front()` below needs at least one
    // word.
    if (words.empty()) return base::error("The manifest release script is empty.");
    std::string program = words.front();
    words.erase(words.begin());
    if (format_command(program, words, std::nullopt) != display)
        return base::error("The manifest release script differs from the declared adapter.");
    return {};
}

// Checks the form only and keeps nothing. An empty list passes, but an input that is listed must
// name at least one accepted value.
base::Status validate_inputs(const Json& contract) {
    const Json* inputs = member(contract, "inputs");
    if (!inputs || !inputs->is_array()) return base::error("The release contract has no inputs list.");
    for (const Json& input : *inputs) {
        if (!input.is_object()) return base::error("A release input is not an object.");
        TRY(std::string id, text(input, "id"));
        TRY(std::string kind, text(input, "kind"));
        TRY(std::vector<std::string> accepted, string_array(input, "accepted"));
        if (accepted.empty()) return base::error("A release input has no accepted values.");
    }
    return {};
}

// An empty list passes. Paths are resolved against the root but not read, unlike the adapter's
// files.
base::Status validate_artifacts(const std::string& root, const Json& contract) {
    const Json* artifacts = member(contract, "artifacts");
    if (!artifacts || !artifacts->is_array())
        return base::error("The release contract has no artifacts list.");
    for (const Json& artifact : *artifacts) {
        if (!artifact.is_object()) return base::error("A release artifact is not an object.");
        TRY(std::string id, text(artifact, "id"));
        TRY(std::string kind, text(artifact, "kind"));
        TRY(std::string path, text(artifact, "path"));
        TRY(std::string joined, safe_relative(root, path));
    }
    return {};
}

// `id` and `stopConditions` are required but not carried into the step. `command` becomes the
// display line of `parse_command`, not something that can be run.
base::Result<ReleaseStep> parse_step(const std::string& root, const Json& value) {
    if (!value.is_object()) return base::error("A release step is not an object.");
    ReleaseStep step;
    TRY(step.title, text(value, "title"));
    TRY(std::string id, text(value, "id"));
    const Json* command = member(value, "command");
    if (!command) return base::error("A release step has no command.");
    TRY(step.command, parse_command(root, *command));
    const Json* effect = member(value, "effect");
    if (!effect || !effect->is_object()) return base::error("A release step has no effect.");
    TRY(step.effect, text(*effect, "kind"));
    bool known = false;
    // The comparison is exact, so "Read" is as unknown as a misspelled kind.
    for (auto e : kEffects) known = known || e == step.effect;
    if (!known) return base::error("A release step declares an unknown effect.");
    TRY(std::vector<std::string> stops, string_array(value, "stopConditions"));
    if (stops.empty()) return base::error("A release step has no stop conditions.");
    // Unlike the stop conditions, the list of targets may be empty.
    TRY(step.targets, string_array(*effect, "targets"));
    return step;
}

base::Result<ReleaseContract> parse_contract(const std::string& root) {
    TRY(std::string bytes, read_safe_file(root, std::string(kContractName), kContractLimit));
    auto parsed = parse_contract_json(bytes);
    if (!parsed) return base::error("kivo.release.json is not valid JSON.");
    const Json& doc = *parsed;
    if (!is_one(member(doc, "schemaVersion")))
        return base::error("kivo.release.json uses an unsupported schema version.");

    ReleaseContract c;
    c.path = lossy_utf8(root + "/" + std::string(kContractName));
    TRY(const Json* project, object(doc, "project"));
    TRY(std::string name, text(*project, "name"));
    TRY(const Json* git_section, object(doc, "git"));
    TRY(std::string required_branch, text(*git_section, "requiredBranch"));
    // These settings cannot switch a check off: all three must be true, and `sample_git_state`
    // makes its checks without looking at them again.
    for (auto key : {"requireClean", "requireCurrentVersionTag", "requireTagAncestor"})
        if (!is_true(*git_section, key))
            return base::error("The release contract must fail closed on Git state and the current version tag.");
    TRY(const Json* adapter, object(doc, "adapter"));
    TRY_VOID(validate_adapter(root, *adapter));
    TRY(const Json* commands, object(doc, "commands"));
    // The dry-run and release commands are parsed only for their errors; their display lines are
    // dropped.
    const Json* dry_run = member(*commands, "dryRun");
    if (!dry_run) return base::error("The release contract has no dry-run command.");
    TRY(std::string dry_display, parse_command(root, *dry_run));
    const Json* release = member(*commands, "release");
    if (!release) return base::error("The release contract has no release command.");
    TRY(std::string release_display, parse_command(root, *release));
    // A check runs `verify` when there is one (else the dry run): held to the same rules, so a
    // plan never offers a check that would be refused when it starts.
    if (const Json* verify = member(*commands, "verify")) {
        TRY(std::string verify_display, parse_command(root, *verify));
    }
    TRY_VOID(validate_inputs(doc));
    TRY_VOID(validate_artifacts(root, doc));

    TRY(const Json* version, object(doc, "version"));
    TRY(c.tag_prefix, text(*version, "tagPrefix"));
    // The prefix starts every tag name the plan hands to git: it must never read as an option
    // or make an invalid ref name.
    if (!valid_tag_prefix(c.tag_prefix)) return base::error("The release contract has no valid tagPrefix.");
    TRY(c.current_version, current_version(root, *version));

    TRY(const Json* changelog, object(doc, "changelog"));
    TRY(std::string changelog_path, text(*changelog, "path"));
    TRY(std::string heading, text(*changelog, "unreleasedHeading"));
    TRY(std::string changelog_bytes, read_safe_file(root, changelog_path, kProjectFileLimit));
    // A plain substring search: the heading may stand anywhere in the changelog and need not fill
    // a line.
    if (lossy_utf8(changelog_bytes).find(heading) == std::string::npos)
        return base::error("The changelog has no declared Unreleased section.");

    // Must come after the version section, because the tag name is built from the prefix and the
    // version. The blockers reach the caller only if the sections below are valid too.
    TRY_VOID(sample_git_state(root, required_branch, c));

    TRY(const Json* pipeline, object(doc, "pipeline"));
    for (auto stage : kStages) {
        // Every stage needs at least one step, so a valid contract holds six or more. Other
        // members of `pipeline` are ignored.
        const Json* steps = member(*pipeline, stage);
        if (!steps || !steps->is_array() || steps->empty())
            return base::error("The release contract has no " + std::string(stage) + " steps.");
        for (const Json& s : *steps) {
            TRY(ReleaseStep step, parse_step(root, s));
            c.steps.push_back(std::move(step));
        }
    }
    TRY(const Json* recovery, object(doc, "recovery"));
    TRY(c.rollback, string_array(*recovery, "rollback"));
    TRY(c.resume, string_array(*recovery, "resume"));
    const Json* stops = member(doc, "stopConditions");
    if (!stops || !stops->is_array()) return base::error("The release contract has no stop conditions.");
    for (const Json& s : *stops) {
        if (!s.is_string()) return base::error("A stop condition is not text.");
        c.stop_conditions.push_back(s.get<std::string>());
    }
    // Emptiness of the three lists is tested together here, after each has passed its own type
    // checks.
    if (c.stop_conditions.empty() || c.rollback.empty() || c.resume.empty())
        return base::error("The release contract has incomplete stop or recovery conditions.");
    return c;
}

// A missing, unreadable or malformed package.json gives an empty list and not an error, so the
// caller cannot tell it from a project without such scripts.
std::vector<std::string> detected_release_scripts(const std::string& root) {
    auto bytes = read_safe_file(root, "package.json", kProjectFileLimit);
    if (!bytes) return {};
    auto doc = parse_project_json(*bytes);
    const Json* scripts = doc ? member(*doc, "scripts") : nullptr;
    if (!scripts || !scripts->is_object()) return {};
    std::vector<std::string> names;
    for (const auto& [name, value] : scripts->items()) {
        // Without a colon `find` returns `npos` and `substr` keeps the whole name. "release:patch"
        // gives "release" and is listed; "prerelease" is not.
        std::string_view first = std::string_view(name).substr(0, name.find(':'));
        if (first == "deploy" || first == "release" || first == "publish") names.push_back(name);
    }
    return names;
}

ContractOutcome contract_step(const std::string& root) {
    std::string path = root + "/" + std::string(kContractName);
    struct stat st;
    // Any failure of `stat` counts as having no contract, and so does a symbolic link whose target
    // is gone.
    if (::stat(path.c_str(), &st) != 0) {
        size_t scripts = detected_release_scripts(root).size();
        if (scripts == 0) return {"unsupported", std::nullopt, std::nullopt};
        // One script is "detected"; two or more are "ambiguous", as nothing here chooses between
        // them.
        return {scripts == 1 ? "detected" : "ambiguous",
                ReleaseAttention{"missing-release-contract",
                                 "Set up releases by describing the detected release command in kivo.release.json."},
                std::nullopt};
    }
    auto contract = parse_contract(root);
    // "ambiguous" also stands for a contract that exists but does not parse; the attention code
    // tells the two cases apart.
    if (!contract) return {"ambiguous", ReleaseAttention{"invalid-release-contract", contract.error()}, std::nullopt};
    // Blockers do not change the classification: a contract with a dirty worktree is still
    // "configured".
    return {"configured", std::nullopt, std::move(*contract)};
}

}  // namespace release
