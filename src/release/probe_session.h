// The merge probe's two long-lived git processes: "merge-tree --stdin" answering one merge per
// input line and "hash-object --stdin-paths" writing each probe commit. Started once per probe,
// they replace two processes per candidate, and merge-tree keeps the commits it has read, where a
// fresh process re-read every probe commit before it to find each merge base (quadratic in the
// number of candidates).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/coprocess.h"
#include "base/result.h"

namespace release {

struct ProbeMerge {
    bool clean = false;
    std::string tree;  // as printed; checked by the caller
};

class ProbeSession {
public:
    // `env` is the probe's git environment (its object store and fixed identity); `scratch` a
    // file path inside the store for the commit texts. None when git cannot be started so.
    static std::optional<ProbeSession> start(const std::string& root, const std::vector<process::EnvChange>& env,
                                             std::string scratch);

    // The merge of `tip` and `commit`. Error "no-answer" when merge-tree printed nothing in time or
    // ended before its first answer (a git that cannot answer so): the caller goes on one process
    // at a time. Any other
    // error is "release-integration-probe-failed" (git refused the merge or ended).
    base::Result<ProbeMerge> merge(const std::string& tip, const std::string& commit);

    // The probe commit of `tree` with the parents `tip` and `commit`, byte for byte the object
    // that "commit-tree -p tip -p commit -m <message>" writes with the probe's identity.
    // Errors: "release-integration-commit-failed", "release-integration-commit-invalid".
    base::Result<std::string> commit(const std::string& tree, const std::string& tip, const std::string& commit,
                                     const std::string& ident, const std::string& message);

private:
    ProbeSession(process::Coprocess merges, process::Coprocess objects, std::string scratch)
        : m_merges(std::move(merges)), m_objects(std::move(objects)), m_scratch(std::move(scratch)) {}
    process::Coprocess m_merges;
    process::Coprocess m_objects;
    std::string m_scratch;
    std::string m_merge_out;
    std::string m_object_out;
    bool m_answered = false;     // an answer was taken
    bool m_ended_before = false;  // and the messages that end it were read past
};

}  // namespace release
