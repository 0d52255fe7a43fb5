// The assembled app under the load a page makes: bursts of plans of one release project sent at
// once, among the file, git and session commands of other panes, through the app's own runtime.
// Run under the sanitizer builds, this is where a fault shared between units shows.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "../release/repo.h"
#include "app/app.h"
#include "command/dispatch.h"
#include "release/plan.h"
#include "release/records.h"

using command::Json;
using namespace release_test;

// One plan made with nothing else running is the reference, and each plan made under load must
// equal it byte for byte. The load is 4 bursts of 8 rounds of 5 calls, plus one write a burst: 4 *
// (8 * 5 + 1) = 164 answers, 32 of them plans.
TEST(AppUnderLoad, BurstsOfPlansOfOneProjectAmongOtherCommands) {
    TempDir tmp("kivo-app-load-");
    ProjectRepo repo(tmp / "p");
    Json items = Json::array();
    for (int i = 0; i < 4; ++i) {
        std::string name = "chg-" + std::to_string(i);
        // Each branch starts from the v1.2.0 tag and not from the one before, so the four commits
        // do not build on each other.
        repo.git({"checkout", "-q", "-b", name, "v1.2.0"});
        std::string commit = repo.commit_file(name + ".txt", name + "\n", name);
        // Ends on main after each change, because the git_branch answers below are compared with
        // it.
        repo.git({"checkout", "-q", "main"});
        std::string ticket = "CHG-" + std::to_string(i);
        items.push_back({{"identity", ticket + "@" + commit}, {"ticket", ticket}, {"commit", commit},
                         {"category", "added"}, {"semver", "patch"}, {"productDelta", ticket},
                         {"proof", Json::array({Json{{"command", "npm test"}, {"result", "passed"}}})},
                         {"dependencies", Json::array()}, {"changedPaths", Json::array({name + ".txt"})},
                         {"disposition", "active"}});
    }
    // The inbox lies under .git, so git does not see it as an untracked file of the project.
    write_file(repo / ".git/kivo/release-inbox-v1.json",
               Json{{"schemaVersion", 1}, {"projectFingerprint", std::string(64, 'a')}, {"items", items}}.dump());
    auto alone = release::inspect_project(repo.path());
    ASSERT_TRUE(alone) << alone.error();
    // Without this check, a plan that is not ready could repeat identically and the comparison
    // below would still pass.
    ASSERT_EQ(alone->status, "ready");
    const std::string plan = release::to_json(*alone).dump();

    command::ShellHooks hooks = command::headless_hooks();
    app::App app(hooks);
    app.finish();
    command::Dispatcher dispatcher(app.commands(), app.runtime(), nullptr);

    std::mutex m;
    std::condition_variable cv;
    std::vector<std::pair<std::string, base::Result<std::string>>> answers;
    size_t sent = 0;
    // The callback copies name because it may run after call has returned. It fills answers under
    // the lock, while sent is touched by the test's own thread only.
    auto call = [&](const std::string& name, Json args) {
        ASSERT_TRUE(dispatcher.dispatch(name, std::move(args), [&, name](base::Result<std::string> r) {
            std::lock_guard l(m);
            answers.emplace_back(name, std::move(r));
            cv.notify_all();
        }));
        ++sent;
    };
    const std::string root = repo.path();
    // The notes lie outside the repository, so writing them does not change the project that is
    // being planned.
    const std::string notes = tmp / "notes";
    std::filesystem::create_directories(notes);
    for (int burst = 0; burst < 4; ++burst) {
        for (int i = 0; i < 8; ++i) {
            call("release_ship_plan", {{"root", root}});
            call("read_file", {{"root", root}, {"path", root + "/package.json"}});
            call("list_dir", {{"path", root}});
            call("git_branch", {{"root", root}});
            call("release_ship_snapshot", {{"root", root}});
        }
        call("write_file", {{"root", notes}, {"path", notes + "/burst-" + std::to_string(burst) + ".md"},
                            {"contents", "burst " + std::to_string(burst) + "\n"}});
    }
    std::unique_lock l(m);
    // The wait gives up the lock while it sleeps and holds it again after, so the loop below reads
    // answers under it. The limit turns a hang into a failure.
    ASSERT_TRUE(cv.wait_for(l, std::chrono::minutes(4), [&] { return answers.size() == sent; }));
    for (const auto& [name, answer] : answers) {
        ASSERT_TRUE(answer) << name << ": " << answer.error();
        if (name == "release_ship_plan") {
            EXPECT_EQ(*answer, plan);
        }
        if (name == "git_branch") {
            EXPECT_EQ(Json::parse(*answer), "main");
        }
    }
}
