// Commands named by the release contract: their validation and one-line display form for the
// plan, and their conversion into a runnable command (a program from a fixed list, arguments
// with "{version}" filled in, a working folder inside the project). Nothing is handed to a shell.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "release/files.h"

namespace release {

struct ExecutableCommand {
    std::string program;  // "git", "npm", "cargo", "bash" or "node"
    std::vector<std::string> args;
    std::string cwd;  // absolute: the project root joined with the contract's folder
};

// Validates a contract command and answers its display form, or an English sentence.
base::Result<std::string> parse_command(const std::string& root, const Json& value);

// The program and words, each bare when made of safe characters and otherwise as a JSON string,
// joined by spaces; with a working folder other than "." the suffix " (cwd: <folder>)".
std::string format_command(std::string_view program, const std::vector<std::string>& words,
                           const std::optional<std::string>& cwd);

// True when a keyword such as "token" or "password" is followed, after white space, by ':' or '='.
bool looks_like_secret(std::string_view text);

// The run-time form of a command, with the codes "invalid-release-command",
// "unknown-release-command", "unsafe-release-command" and "missing-release-cwd".
base::Result<ExecutableCommand> executable_command(const std::string& root, const Json& command,
                                                   const std::string& version);

// The contract file of the canonical root, parsed strictly: the errors of `read_safe_file`, or
// "invalid-release-contract" when it is not JSON.
base::Result<Json> read_contract_json(const std::string& root);

// The single step of `pipeline.externalOperations` as a runnable command:
// "invalid-release-contract", "unsupported-release-finalization", or the errors above.
base::Result<ExecutableCommand> install_command_from_contract(const std::string& root,
                                                              const std::string& version);

// Version sources of the contract: "toml-package", "cargo-lock" and "json" (a JSON Pointer).
base::Result<std::string> version_from_source(const std::string& root, const Json& source);
std::optional<std::string> version_from_package_toml(std::string_view text);
std::optional<std::string> version_from_cargo_lock(std::string_view text, std::string_view package);
std::optional<std::string> quoted_assignment(std::string_view line);

// Parses the contract file's bytes strictly (a repeated key is refused; integers stay apart
// from fractions); none when it is not JSON.
std::optional<Json> parse_contract_json(std::string_view bytes);

}  // namespace release
