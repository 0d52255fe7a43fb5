// A project for the run tests: the runs fixture (a contract whose check, release and install
// commands are bash scripts steered by files in the ignored, linked "deps" folder) committed on
// "trunk", tagged "demo-v1.2.0", with one change on a feature branch queued in the inbox, so
// that its plan is ready for 1.2.1. Runs get their own shell, PATH and install prefix.
#pragma once

#include <thread>

#include "release/plan.h"
#include "release/runs/queries.h"
#include "release/runs/registry.h"
#include "../process_ends.h"
#include "repo.h"

namespace release_test {

using test_support::process_ends;

inline release::Json inbox_item_json(const std::string& ticket, const std::string& commit, const std::string& file) {
    return release::Json{{"identity", ticket + "@" + commit},
                     {"ticket", ticket},
                     {"commit", commit},
                     {"category", "fixed"},
                     {"semver", "patch"},
                     {"productDelta", ticket + " fixed"},
                     {"proof", {{{"command", "bash scripts/check.sh"}, {"result", "passed"}}}},
                     {"dependencies", release::Json::array()},
                     {"changedPaths", {file}},
                     {"disposition", "active"}};
}

class RunsProject {
public:
    explicit RunsProject(const std::vector<std::string>& changes = {"fix-1"}) {
        std::filesystem::copy(fixture("runs-project"), root, std::filesystem::copy_options::recursive);
        std::filesystem::rename(root + "/gitignore", root + "/.gitignore");
        git({"init", "-q", "-b", "trunk"});
        commit("release 1.2.0");
        git({"tag", "demo-v1.2.0"});
        release::Json items = release::Json::array();
        for (const auto& name : changes) {
            git({"checkout", "-q", "-b", name, "demo-v1.2.0"});
            write_file(root + "/" + name + ".txt", name + "\n");
            std::string c = commit(name);
            git({"checkout", "-q", "trunk"});
            std::string ticket = name;
            for (char& ch : ticket) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
            items.push_back(inbox_item_json(ticket, c, name + ".txt"));
            commits.push_back(c);
        }
        write_file(root + "/.git/kivo/release-inbox-v1.json",
                   release::Json{{"schemaVersion", 1}, {"projectFingerprint", std::string(64, '0')}, {"items", items}}.dump(2));
        std::filesystem::create_directories(root + "/deps");
        std::filesystem::create_directories(tmp / "home");
    }

    std::string git(std::vector<std::string> args) const { return git_in(root, std::move(args)); }
    std::string commit(const std::string& message) const {
        git({"add", "-A"});
        git({"commit", "-q", "-m", message});
        return git({"rev-parse", "HEAD"});
    }
    std::string head() const { return git({"rev-parse", "HEAD"}); }
    // Steers the scripts: deps/<name> holds the mode.
    void mode(const std::string& name, const std::string& value) const { write_file(root + "/deps/" + name, value); }

    release::ReleaseShipPlan plan() const {
        auto p = release::inspect_project(root);
        if (!p) throw std::runtime_error("plan: " + p.error());
        return *p;
    }

    release::RunSettings settings() const {
        const char* path = std::getenv("PATH");
        return {{path ? path : "", std::string("/bin/bash"), tmp / "home"}, prefix, prefix + "/share/kivo/VERSION"};
    }

    std::string runs_folder() const { return root + "/.git/kivo/release-runs-v1"; }
    std::string worktree(const std::string& id) const { return runs_folder() + "/" + id + ".worktree"; }
    std::string record_file(const std::string& id) const { return runs_folder() + "/" + id + ".json"; }
    std::string installed() const { return read_file(prefix + "/share/kivo/VERSION"); }

    TempDir tmp;
    std::string root = tmp / "project";
    std::string prefix = tmp / "prefix";
    std::vector<std::string> commits;
};

// A project with a table of its own and the project's ready plan.
struct RunFixture {
    RunsProject project;
    release::ReleaseRunRegistry runs{project.settings()};
    release::ReleaseShipPlan plan = project.plan();
};

// Polls the run until it is no longer checking or shipping and its thread has ended.
inline release::ReleaseRunStatus wait_for_end(const release::ReleaseRunRegistry& runs, const std::string& root,
                                              const std::string& id) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    for (;;) {
        auto status = release::release_run_status(runs, root, id);
        if (!status) throw std::runtime_error("status: " + status.error());
        if (!release::live_status(status->status) && runs.wait_idle(std::chrono::seconds(60))) return *status;
        if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("the run did not end: " + id);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

inline bool exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace release_test
