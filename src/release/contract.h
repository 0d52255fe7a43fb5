// The release contract "kivo.release.json" in the project's top folder: read strictly, failing
// closed at the first defect with a sentence for the user, and the git state it demands sampled.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "release/files.h"
#include "release/records.h"

namespace release {

struct ReleaseContract {
    std::string current_version;
    std::string tag_prefix;
    std::string path;
    std::string branch;  // "HEAD" when detached
    std::string head;
    std::string current_tag;  // tag_prefix + current_version
    std::vector<ReleaseStep> steps;
    std::vector<std::string> rollback;
    std::vector<std::string> resume;
    std::vector<std::string> stop_conditions;
    bool dirty = false;
    std::vector<ReleaseAttention> blockers;  // wrong-branch, dirty-worktree, missing-current-tag or tag-not-ancestor
};

// Reads and validates the contract of the canonical project root; runs git in the root for the
// branch, HEAD, status and current tag.
base::Result<ReleaseContract> parse_contract(const std::string& root);

base::Status validate_adapter(const std::string& root, const Json& adapter);
base::Status validate_inputs(const Json& contract);
base::Status validate_artifacts(const std::string& root, const Json& contract);
base::Result<ReleaseStep> parse_step(const std::string& root, const Json& value);

// Names of package.json scripts whose first colon-separated part is deploy, release or publish.
std::vector<std::string> detected_release_scripts(const std::string& root);

// A tag prefix that git can take as the start of a tag name and never as an option.
bool valid_tag_prefix(std::string_view prefix);

// The contract step of the plan: "unsupported", "detected", "ambiguous" or "configured", with
// at most one attention, and the contract when configured.
struct ContractOutcome {
    std::string classification;
    std::optional<ReleaseAttention> attention;
    std::optional<ReleaseContract> contract;
};
ContractOutcome contract_step(const std::string& root);

}  // namespace release
