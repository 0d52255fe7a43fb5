// Finding release tools: the application's PATH, the login shell's PATH (a real shell, and
// scripts standing in for shells that greet, fail or hang) and the fixed tool folders.
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <thread>

#include "release/runs/tools.h"
#include "repo.h"

using namespace release;
using namespace release_test;

namespace {

void executable(const std::string& path, const std::string& text, mode_t mode = 0755) {
    write_file(path, text);
    ::chmod(path.c_str(), mode);
}

// A stand-in login shell: `body` runs with the probe's arguments ignored.
std::string fake_shell(const TempDir& tmp, const std::string& name, const std::string& body) {
    std::string path = tmp / ("shells/" + name);
    executable(path, "#!/bin/bash\n" + body + "\n");
    return path;
}

std::string markers(const std::string& path) {
    return "printf '\\n__KIVO_RELEASE_PATH_BEGIN__%s__KIVO_RELEASE_PATH_END__\\n' '" + path + "'";
}

}  // namespace

TEST(ReleaseTools, SearchPathsAreCleaned) {
    struct Case {
        std::string name, path, cleaned;
    };
    const std::vector<Case> cases{
        {"repeats, empty and relative entries", "/usr/bin::/usr/bin/:bin:.", "/usr/bin"},
        {"first form kept", "/a//b/:/c:/a/b", "/a//b/:/c"},
        {"nothing usable", ":.:rel", ""},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        EXPECT_EQ(safe_tool_path(k.path), k.cleaned);
    }
}

TEST(ReleaseTools, ExecutableOnPath) {
    TempDir tmp;
    executable(tmp / "plain/npm", "", 0644);  // no execute bit: passed over
    executable(tmp / "real/node-bin", "#!/bin/sh\n");
    std::filesystem::create_directories(tmp / "links");
    ::symlink((tmp / "real/node-bin").c_str(), (tmp / "links/node").c_str());
    executable(tmp / "later/npm", "#!/bin/sh\n");
    EXPECT_EQ(executable_on_path("npm", "rel:" + tmp / "plain" + ":" + tmp / "later"), tmp / "later/npm");
    EXPECT_EQ(executable_on_path("node", tmp / "links"), tmp / "real/node-bin");
    EXPECT_EQ(executable_on_path("git", tmp / "plain"), std::nullopt);
}

TEST(ReleaseTools, TheApplicationPathComesFirstAndNoShellIsStarted) {
    TempDir tmp;
    executable(tmp / "bin/npm", "#!/bin/sh\n");
    std::string shell = fake_shell(tmp, "sh", "touch " + tmp / "shell-ran");
    auto tool = resolve_release_executable("npm", {.path = tmp / "bin" + "::" + tmp / "bin/", .shell = shell});
    ASSERT_TRUE(tool) << tool.error();
    EXPECT_EQ(tool->program, tmp / "bin/npm");
    EXPECT_EQ(tool->search_path, tmp / "bin");
    EXPECT_FALSE(std::filesystem::exists(tmp / "shell-ran"));
}

TEST(ReleaseTools, LoginShellPath) {
    TempDir tmp;
    executable(tmp / "shell-tools/cargo", "#!/bin/sh\n");
    struct Case {
        std::string name, body;
        bool found;
    };
    const std::vector<Case> cases{
        {"greets with the begin marker first: the last one counts",
         "echo 'Welcome __KIVO_RELEASE_PATH_BEGIN__ friend'\n" + markers(tmp / "shell-tools:/usr/bin"), true},
        {"fails after printing the markers", markers(tmp / "shell-tools") + "\nexit 3", false},
        {"no end marker", "printf '__KIVO_RELEASE_PATH_BEGIN__/x'", false},
        {"markers only after 64 KiB", "head -c 70000 /dev/zero | tr '\\0' x\n" + markers(tmp / "shell-tools"), false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        ToolEnvironment env{.path = "/usr/bin:/bin", .shell = fake_shell(tmp, "sh", k.body), .home = tmp / "home"};
        auto tool = resolve_release_executable("cargo", env);
        EXPECT_EQ(tool.ok(), k.found) << (tool ? tool->program : tool.error());
        if (tool) {
            EXPECT_EQ(tool->program, tmp / "shell-tools/cargo");
            EXPECT_EQ(tool->search_path, tmp / "shell-tools:/usr/bin");
        } else {
            EXPECT_EQ(tool.error(), "release-tool-unavailable:cargo");
        }
    }
    // A real login shell answers its PATH. Its time limit is what it may take on a loaded machine:
    // this checks the answer, the limit has its own test.
    auto real = login_shell_path({.path = "", .shell = std::string("/bin/bash"), .home = tmp.path(),
                                  .probe_limit = std::chrono::seconds(60)});
    ASSERT_TRUE(real);
    EXPECT_NE(real->find("/usr/bin"), std::string::npos) << *real;
}

TEST(ReleaseTools, AHangingLoginShellIsEndedWithItsWholeGroup) {
    TempDir tmp;
    // The shell leaves a helper holding its output open and waits; both must go.
    std::string shell = fake_shell(tmp, "sh", "sleep 60 & echo $! > " + tmp / "helper.pid" + "\nsleep 60");
    ToolEnvironment env{.path = "", .shell = shell, .home = std::nullopt,
                        .probe_limit = std::chrono::milliseconds(300)};
    EXPECT_EQ(login_shell_path(env), std::nullopt);
    pid_t helper = std::stoi(read_file(tmp / "helper.pid"));
    auto ended = [&] {
        std::ifstream stat("/proc/" + std::to_string(helper) + "/stat");
        std::string pid, comm, state;
        return !(stat >> pid >> comm >> state) || state == "Z";  // gone, or dead and not yet reaped
    };
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!ended() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(ended());
    ::kill(helper, SIGKILL);  // in case it survived, so the test leaves nothing behind
}

TEST(ReleaseTools, FallbackFolders) {
    TempDir tmp;
    executable(tmp / "home/.cargo/bin/cargo", "#!/bin/sh\n");
    ToolEnvironment env{.path = "/usr/bin:rel:/bin:/usr/bin/", .shell = std::string("/bin/false"), .home = tmp / "home"};
    auto tool = resolve_release_executable("cargo", env);
    ASSERT_TRUE(tool) << tool.error();
    EXPECT_EQ(tool->program, tmp / "home/.cargo/bin/cargo");
    EXPECT_EQ(tool->search_path, "/usr/bin:/bin:/opt/homebrew/bin:/usr/local/bin:" + tmp / "home/.local/bin" + ":" +
                                     tmp / "home/.cargo/bin" + ":" + tmp / "home/.volta/bin");
    env.home.reset();
    EXPECT_EQ(resolve_release_executable("cargo", env).error(), "release-tool-unavailable:cargo");
}

TEST(ReleaseTools, ProbeCommandByShellName) {
    const std::string fish =
        "printf '\\n__KIVO_RELEASE_PATH_BEGIN__%s__KIVO_RELEASE_PATH_END__\\n' (string join : $PATH)";
    const std::string other = "printf '\\n__KIVO_RELEASE_PATH_BEGIN__%s__KIVO_RELEASE_PATH_END__\\n' \"$PATH\"";
    EXPECT_EQ(login_shell_probe_command("/usr/bin/fish"), fish);
    EXPECT_EQ(fish.size(), 89u);
    EXPECT_EQ(login_shell_probe_command("/usr/bin/fishy"), other);
    EXPECT_EQ(other.size(), 75u);
    EXPECT_EQ(subslice_position("ab__KIVO_RELEASE_PATH_END__"), 2u);
}

// rustup installs cargo as a link to itself and acts by the name it is started under; volta's
// shims and busybox do the same. The lookup reports the resolved file, and the path it found is
// what starts the tool, wherever the lookup found it.
TEST(ReleaseTools, AMultiCallProgramBehindALinkActsByTheNameItWasFoundUnder) {
    TempDir tmp;
    const std::string bin = tmp / "home/.cargo/bin";
    executable(bin + "/rustup",
               "#!/bin/bash\n"
               "case \"${0##*/}\" in\n"
               "  cargo) echo \"cargo ran: $*\" ;;\n"
               "  *) echo \"error: unexpected argument '$1' found\"; exit 1 ;;\n"
               "esac\n");
    ASSERT_EQ(::symlink("rustup", (bin + "/cargo").c_str()), 0);
    struct Case {
        std::string name;
        ToolEnvironment env;
    };
    const std::vector<Case> cases{
        {"on the application's PATH", {.path = bin + ":/usr/bin:/bin", .shell = std::string("/bin/false")}},
        {"on the login shell's PATH",
         {.path = "/usr/bin:/bin", .shell = fake_shell(tmp, "sh", markers(bin + ":/usr/bin:/bin"))}},
        {"in the fallback folders", {.path = "/usr/bin:/bin", .shell = std::string("/bin/false"), .home = tmp / "home"}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        auto tool = resolve_release_executable("cargo", k.env);
        ASSERT_TRUE(tool) << tool.error();
        EXPECT_EQ(tool->program, bin + "/rustup");
        EXPECT_EQ(tool->found_at, bin + "/cargo");
        EXPECT_NE(tool->search_path.find(bin), std::string::npos) << tool->search_path;
        auto as_found = process::run({.argv = {tool->found_at, "test", "--offline"}});
        ASSERT_TRUE(as_found) << as_found.error();
        EXPECT_EQ(as_found->out, "cargo ran: test --offline\n");
        // Started by its resolved path, the same file is rustup and knows no "test".
        auto as_resolved = process::run({.argv = {tool->program, "test"}});
        ASSERT_TRUE(as_resolved) << as_resolved.error();
        EXPECT_EQ(as_resolved->exit_code, 1);
    }
}
