/*
 * Turns a release request into the data its run needs, or into an error before anything is
 * started. prepare_release_command recomputes the plan, compares it with the requested snapshot
 * and version, then reads the contract for the command, staging links and ship names.
 * prepare_release_execution builds on it and adds the install command.
 */
#include "release/runs/prepare.h"

#include "release/contract.h"
#include "release/plan.h"
#include "release/runs/staging.h"
#include "release/text.h"

namespace release {

base::Result<ShipNames> ship_names(const Json& contract) {
    const Json* version = member(contract, "version");
    const Json* git_section = member(contract, "git");
    const Json* prefix = version ? member(*version, "tagPrefix") : nullptr;
    const Json* branch = git_section ? member(*git_section, "requiredBranch") : nullptr;
    // A missing section leaves its pointer null above, so absent sections, absent keys and values
    // of another type all end in this one error.
    if (!prefix || !prefix->is_string() || !branch || !branch->is_string())
        return base::error("invalid-release-contract");
    ShipNames names{prefix->get<std::string>(), branch->get<std::string>()};
    if (!valid_tag_prefix(names.tag_prefix) || names.required_branch.empty())
        return base::error("invalid-release-contract");
    return names;
}

base::Result<PreparedReleaseCheck> prepare_release_command(const std::string& root,
                                                           const std::string& snapshot,
                                                           const std::string& version,
                                                           const std::string& key) {
    TRY(ReleaseShipPlan plan, inspect_project(root));
    // Compared first, so a project that changed since the caller's plan is reported as changed
    // even if the new plan is ready.
    if (plan.snapshot != snapshot) return base::error("release-plan-changed");
    if (plan.status != "ready" || plan.items.empty()) return base::error("release-not-ready");
    if (!plan.proposed_version || *plan.proposed_version != version)
        return base::error("release-version-changed");
    TRY(GitContext context, git_context(root));
    TRY(Json contract, read_contract_json(context.root));
    const Json* commands = member(contract, "commands");
    if (!commands || !commands->is_object()) return base::error("invalid-release-contract");
    const Json* command = member(*commands, key);
    // Only a check may fall back; a ship without "release" ends in "missing-release-command" and
    // never runs the dry run in its place.
    if (!command && key == "verify") command = member(*commands, "dryRun");
    if (!command) return base::error("missing-" + key + "-command");
    TRY(ExecutableCommand runnable, executable_command(context.root, *command, version));
    TRY(std::vector<std::string> links, parse_staging_links(context.root, contract));
    // The head and tag below are read through plan.contract, so it must be present by then.
    if (!plan.contract) return base::error("missing-release-contract");
    TRY(ShipNames names, ship_names(contract));

    PreparedReleaseCheck p;
    // Must come before the move on the next line, which gives away context.root. of_context_root
    // compares records against this same lossy form.
    p.root = lossy_utf8(context.root);
    p.context = std::move(context);
    p.snapshot = snapshot;
    p.version = version;
    p.head = plan.contract->head;
    p.current_tag = plan.contract->current_tag;
    p.items = std::move(plan.items);
    p.notes = std::move(plan.notes);
    p.staging_links = std::move(links);
    p.command = std::move(runnable);
    p.tag_prefix = std::move(names.tag_prefix);
    p.required_branch = std::move(names.required_branch);
    return p;
}

// The install command is resolved up front, so a contract without a usable one fails here and not
// after the release command has run.
base::Result<PreparedReleaseExecution> prepare_release_execution(const std::string& root,
                                                                 const std::string& snapshot,
                                                                 const std::string& version) {
    TRY(PreparedReleaseCheck check, prepare_release_command(root, snapshot, version, "release"));
    TRY(ExecutableCommand install, install_command_from_contract(check.context.root, version));
    return PreparedReleaseExecution{std::move(check), std::move(install)};
}

}  // namespace release
