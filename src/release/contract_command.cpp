/*
 * Turns the commands and version sources of a release contract into checked values; nothing here
 * runs a command. A command takes one of two paths: `parse_command` yields a line to show, with
 * placeholders left in, and `executable_command` yields program, arguments and folder with the
 * version filled in. Both share the program list, the secret check and the folder check. Versions
 * are read by scanning lines in the two TOML formats and through a JSON pointer in JSON files, and
 * come back as unchecked text for the caller to validate.
 */
#include "release/contract_command.h"

#include <sys/stat.h>

#include <array>

#include "base/json_text.h"
#include "release/text.h"

namespace release {
namespace {

// Compared with the whole `executable` text, so a path such as "/usr/bin/git" is not a known
// program.
constexpr std::array<std::string_view, 5> kPrograms{"git", "npm", "cargo", "bash", "node"};
// `parse_command` accepts all of these for display, but `executable_command` fills in only
// `version` and refuses an argument that still holds another.
constexpr std::array<std::string_view, 4> kPlaceholders{"version", "releaseCommit",
                                                         "currentVersion", "releaseMessage"};

bool known_program(std::string_view p) {
    for (auto k : kPrograms)
        if (k == p) return true;
    return false;
}

// Decides only whether `format_command` shows a word bare or quoted. It differs from
// `manifest_script_char` in having `=` and no space.
bool safe_word_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("_./:=@{}+-").find(c) != std::string_view::npos;
}

bool is_folder(const std::string& path) {
    struct stat st;
    // `c_str()` ends at the first NUL, so without this test `stat` would look at a shorter path
    // than the one given.
    return path.find('\0') == std::string::npos && ::stat(path.c_str(), &st) == 0 &&
           S_ISDIR(st.st_mode);
}

std::string json_literal(std::string_view word) {
    std::string out;
    base::append_json_string(out, word);
    return out;
}

// In "v{version}-x" the braces are at 1 and 9, the name between them is "version", and the search
// goes on from 10. "{}" has an empty name and is therefore unknown.
base::Status check_placeholders(std::string_view arg) {
    for (size_t open = arg.find('{'); open != std::string_view::npos; open = arg.find('{', open)) {
        size_t close = arg.find('}', open + 1);
        if (close == std::string_view::npos)
            return base::error("A release command contains an incomplete placeholder.");
        std::string_view name = arg.substr(open + 1, close - open - 1);
        bool known = false;
        for (auto p : kPlaceholders) known = known || p == name;
        if (!known)
            return base::error("A release command contains an unknown {" + std::string(name) +
                               "} placeholder.");
        open = close + 1;
    }
    return {};
}

// The search resumes behind the inserted text, so a replacement that contains `from` is not
// expanded again. `from` must not be empty, or the loop would find a match at every step.
std::string replace_all(std::string s, std::string_view from, std::string_view to) {
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
    return s;
}

// "  version = "1.2.3"" style: `key`, optional white space, '=', and a quoted value.
std::optional<std::string> quoted_value_of(std::string_view line, std::string_view key) {
    if (!starts_with(line, key)) return std::nullopt;
    std::string_view rest = trim_start(line.substr(key.size()));
    // The key must be the whole name: `version.workspace = true` leaves ".workspace = true" here
    // and is refused.
    if (rest.empty() || rest.front() != '=') return std::nullopt;
    std::string_view value = trim(rest.substr(1));
    // The size test keeps a lone quotation mark from serving as both ends. The closing quote must
    // end the line, so a value followed by a comment gives nothing; escapes are not decoded.
    if (value.size() < 2 || value.front() != '"' || value.back() != '"') return std::nullopt;
    return std::string(value.substr(1, value.size() - 2));
}

}  // namespace

std::optional<Json> parse_contract_json(std::string_view bytes) {
    auto parsed = strict_json::parse(bytes);
    if (!parsed.ok) return std::nullopt;
    return std::move(parsed.value);
}

// `npm` with the words `run` and `release notes` in the folder "web" becomes: npm run "release
// notes" (cwd: web). `validate_adapter` compares these lines for equality, so both of its sides
// must keep using this one format.
std::string format_command(std::string_view program, const std::vector<std::string>& words,
                           const std::optional<std::string>& cwd) {
    auto shown = [](std::string_view w) {
        for (char c : w)
            if (!safe_word_char(c)) return json_literal(w);
        return std::string(w);
    };
    std::string out = shown(program);
    for (const auto& w : words) out += " " + shown(w);
    if (cwd && *cwd != ".") out += " (cwd: " + *cwd + ")";
    return out;
}

// Looks for a telling word followed by `:` or `=`, ignoring ASCII case and any white space between
// them. "--TOKEN=abc" is a hit; "--token" alone and "token-file=x" are not.
bool looks_like_secret(std::string_view text) {
    std::string lower(text);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    for (std::string_view key : {"api-key", "api_key", "credential", "password", "private-key",
                                 "private_key", "secret", "token"}) {
        size_t at = lower.find(key);
        if (at == std::string::npos) continue;
        std::string_view rest = trim_start(std::string_view(lower).substr(at + key.size()));
        if (!rest.empty() && (rest.front() == ':' || rest.front() == '=')) return true;
    }
    return false;
}

// The result is text for people and for comparison. Its errors are sentences, where
// `executable_command` has short codes of its own.
base::Result<std::string> parse_command(const std::string& root, const Json& value) {
    if (!value.is_object()) return base::error("A release command is not an object.");
    TRY(std::string program, text(value, "executable"));
    if (!known_program(program))
        return base::error("The release contract uses an unknown executable: " + program + ".");
    const Json* args = member(value, "args");
    if (!args || !args->is_array()) return base::error("A release command has no argument list.");
    std::vector<std::string> words;
    for (const Json& a : *args) {
        if (!a.is_string()) return base::error("A release argument is not text.");
        words.push_back(a.get<std::string>());
    }
    for (const auto& w : words) {
        if (has_line_break_or_nul(w))
            return base::error("A release command contains an invalid argument.");
        if (looks_like_secret(w))
            return base::error("A release command contains an argument that resembles a secret.");
        TRY_VOID(check_placeholders(w));
    }
    TRY(std::string cwd, text(value, "cwd"));
    // The folder must exist when the contract is read. The resolved path serves this check only;
    // the display line keeps `cwd` as the contract wrote it.
    TRY(std::string folder, safe_relative(root, cwd));
    if (!is_folder(folder)) return base::error("A release command working directory does not exist.");
    return format_command(program, words, cwd);
}

// Repeats the checks of program, arguments and folder on the JSON it is given, so it does not
// depend on an earlier `parse_command`.
base::Result<ExecutableCommand> executable_command(const std::string& root, const Json& command,
                                                   const std::string& version) {
    if (!command.is_object()) return base::error("invalid-release-command");
    TRY(std::string program, text(command, "executable"));
    if (!known_program(program)) return base::error("unknown-release-command");
    const Json* args = member(command, "args");
    if (!args || !args->is_array()) return base::error("invalid-release-command");
    ExecutableCommand out{program, {}, {}};
    for (const Json& a : *args) {
        if (!a.is_string()) return base::error("invalid-release-command");
        // The version goes in before the checks, so its own text is checked with the rest:
        // "v{version}" with 2.0.0 is tested as "v2.0.0".
        std::string rendered = replace_all(a.get<std::string>(), "{version}", version);
        // The explicit length is needed because the set starts with NUL and would otherwise be
        // read as empty. The braces catch placeholders that were not filled.
        if (rendered.find_first_of(std::string_view("\0\n\r{}", 5)) != std::string::npos ||
            looks_like_secret(rendered))
            return base::error("unsafe-release-command");
        out.args.push_back(std::move(rendered));
    }
    TRY(std::string cwd, text(command, "cwd"));
    TRY(out.cwd, safe_relative(root, cwd));
    if (!is_folder(out.cwd)) return base::error("missing-release-cwd");
    return out;
}

// Reads the file anew on each call and checks only that it is JSON; the rules of `parse_contract`
// are not applied.
base::Result<Json> read_contract_json(const std::string& root) {
    TRY(std::string bytes, read_safe_file(root, std::string(kContractName), kContractLimit));
    auto contract = parse_contract_json(bytes);
    if (!contract) return base::error("invalid-release-contract");
    return std::move(*contract);
}

base::Result<ExecutableCommand> install_command_from_contract(const std::string& root,
                                                              const std::string& version) {
    TRY(Json contract, read_contract_json(root));
    const Json* pipeline = member(contract, "pipeline");
    const Json* ops = pipeline ? member(*pipeline, "externalOperations") : nullptr;
    // Exactly one external operation is required: with two or more there is no rule here for which
    // one to take. The size test also makes `(*ops)[0]` valid.
    if (!ops || !ops->is_array() || ops->size() != 1 || !member((*ops)[0], "command"))
        return base::error("unsupported-release-finalization");
    return executable_command(root, *member((*ops)[0], "command"), version);
}

std::optional<std::string> quoted_assignment(std::string_view line) {
    return quoted_value_of(line, "version");
}

// The first line in `[package]` that starts with "version" decides, even when it holds no quoted
// value: `version.workspace = true` ends the search without a result.
std::optional<std::string> version_from_package_toml(std::string_view text) {
    bool in_package = false;
    for (std::string_view raw : split_lines(text)) {
        std::string_view line = trim(raw);
        if (line.empty()) continue;
        if (line.front() == '[') {
            // Any other table header, `[package.metadata]` and `[[bin]]` included, ends the
            // section, so a dependency's version is not taken for the package's.
            in_package = line == "[package]";
            continue;
        }
        if (in_package && line.size() >= 7 && starts_with(line, "version"))
            return quoted_assignment(line);
    }
    return std::nullopt;
}

// Cuts the text at each marker and reads name and version within one block, so a version cannot be
// paired with another package's name. The text before the first marker is scanned as a block too.
std::optional<std::string> version_from_cargo_lock(std::string_view text, std::string_view package) {
    constexpr std::string_view kMarker = "[[package]]";
    std::optional<std::string> found;
    int findings = 0;
    for (size_t start = 0;;) {
        size_t next = text.find(kMarker, start);
        std::string_view block = text.substr(start, next == std::string_view::npos ? next : next - start);
        auto lines = split_lines(block);
        std::optional<std::string> name;
        for (auto l : lines)
            if ((name = quoted_value_of(trim(l), "name"))) break;
        if (name && *name == package) {
            for (auto l : lines) {
                if (auto v = quoted_assignment(trim(l))) {
                    found = std::move(v);
                    ++findings;
                    // Stops at the block's first version, so `findings` counts blocks and not
                    // lines.
                    break;
                }
            }
        }
        if (next == std::string_view::npos) break;
        start = next + kMarker.size();
    }
    // A lock file may hold one package in several versions. With "app" at both 1.0.0 and 2.0.0
    // `findings` is 2, and no version is returned rather than an arbitrary one.
    if (findings != 1) return std::nullopt;
    return found;
}

// An unknown `kind` is reported only after the file has been read, so a bad path or a file that is
// not UTF-8 is the error seen first.
base::Result<std::string> version_from_source(const std::string& root, const Json& source) {
    if (!source.is_object()) return base::error("A version source is not an object.");
    TRY(std::string kind, text(source, "kind"));
    TRY(std::string path, text(source, "path"));
    TRY(std::string bytes, read_safe_file(root, path, kProjectFileLimit));
    if (!base::valid_utf8(bytes)) return base::error(path + " is not UTF-8.");
    if (kind == "toml-package") {
        if (auto v = version_from_package_toml(bytes)) return *v;
        return base::error(path + " has no package version.");
    }
    if (kind == "cargo-lock") {
        TRY(std::string package, text(source, "package"));
        if (auto v = version_from_cargo_lock(bytes, package)) return *v;
        return base::error(path + " has no unique " + package + " package version.");
    }
    if (kind == "json") {
        TRY(std::string pointer, text(source, "pointer"));
        auto doc = parse_project_json(bytes);
        if (!doc) return base::error(path + " is not valid JSON.");
        // A pointer that is not well formed, or leads nowhere, finds no version.
        try {
            Json::json_pointer ptr(pointer);
            // The value must be a JSON string: the pointer "/version" finds "1.2.0" in quotes, but
            // a bare number there counts as no version.
            if (doc->contains(ptr) && doc->at(ptr).is_string()) return doc->at(ptr).get<std::string>();
        } catch (const nlohmann::json::exception&) {
        }
        return base::error(path + pointer + " has no version.");
    }
    return base::error("Unknown version source kind: " + kind + ".");
}

}  // namespace release
