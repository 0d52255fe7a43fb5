// Staging launcher scripts as private files named by their content's hash.
#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>

#include "base/fnv.h"
#include "harness.h"

using namespace pty_test;
namespace fs = std::filesystem;

namespace {

std::string launch_dir() { return Folders::get().app_data + "/launch"; }

// Sets a file's (or a link's own) modification time to `hours` ago.
void age(const std::string& path, int hours) {
    timespec times[2];
    ::clock_gettime(CLOCK_REALTIME, &times[0]);
    times[0].tv_sec -= hours * 3600;
    times[1] = times[0];
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

std::string stage(Terminals& t, const std::string& script) {
    auto r = t.call("pty_stage_launcher", {{"script", script}});
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
    return r.ok() ? r->get<std::string>() : "";
}

}  // namespace

TEST(PtyLauncher, HashesNameTheFile) {
    struct Case {
        std::string bytes;
        uint64_t hash;
    };
    const Case cases[] = {
        {"", 0xcbf29ce484222325ull},
        {"a", 0xaf63dc4c8601ec8cull},
        {"foobar", 0x85944171f73967e8ull},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(base::fnv1a_64(c.bytes), c.hash);
    }
    EnvScope env({});
    Terminals t;
    EXPECT_EQ(stage(t, ""), launch_dir() + "/launch-cbf29ce484222325.sh");
    EXPECT_EQ(stage(t, "a"), launch_dir() + "/launch-af63dc4c8601ec8c.sh");
}

TEST(PtyLauncher, StoresTheScriptPrivately) {
    EnvScope env({});
    Terminals t;
    const std::string script = "#!/bin/sh\nexport X='ü'\nexec claude --resume \"$1\"\n\x01\xff";
    std::string path = stage(t, script);
    EXPECT_EQ(path, launch_dir() + "/launch-" + [&] {
        char hex[17];
        std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(base::fnv1a_64(script)));
        return std::string(hex);
    }() + ".sh");
    EXPECT_EQ(read_file(path), script);
    EXPECT_EQ(mode_of(path), 0600u);
    EXPECT_EQ(mode_of(launch_dir()), 0700u);
    ::chmod(launch_dir().c_str(), 0755);
    EXPECT_EQ(stage(t, script), path);
    EXPECT_EQ(read_file(path), script);
    EXPECT_EQ(mode_of(launch_dir()), 0700u);
}

TEST(PtyLauncher, RemovesOnlyStaleLauncherFiles) {
    EnvScope env({});
    Terminals t;
    stage(t, "first");
    std::string renewed = stage(t, "renewed");
    struct Case {
        const char* name;
        int hours;
        bool stays;
    };
    const Case cases[] = {
        {"launch-0000000000000001.sh", 25, false},
        {"launch-x.sh", 48, false},
        {"launch-0000000000000002.sh", 23, true},
        {"notes.sh", 48, true},
        {"launch-1.txt", 48, true},
        {"Launch-0000000000000003.sh", 48, true},
    };
    for (const Case& c : cases) {
        std::ofstream(launch_dir() + "/" + c.name) << "old";
        age(launch_dir() + "/" + c.name, c.hours);
    }
    // An old link is removed itself; what it points to stays.
    std::string target = Folders::get().root + "/link-target";
    std::ofstream(target) << "keep";
    fs::create_symlink(target, launch_dir() + "/launch-link.sh");
    age(launch_dir() + "/launch-link.sh", 48);
    // A folder of that name cannot be removed; staging goes on.
    fs::create_directories(launch_dir() + "/launch-dir.sh");
    age(launch_dir() + "/launch-dir.sh", 48);
    age(renewed, 30);

    stage(t, "renewed");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(fs::exists(launch_dir() + "/" + c.name), c.stays);
    }
    EXPECT_FALSE(fs::is_symlink(launch_dir() + "/launch-link.sh"));
    EXPECT_EQ(read_file(target), "keep");
    EXPECT_TRUE(fs::is_directory(launch_dir() + "/launch-dir.sh"));
    EXPECT_EQ(read_file(renewed), "renewed");  // staged again: renewed, not removed
    EXPECT_LT(std::chrono::file_clock::now() - fs::last_write_time(renewed), std::chrono::hours(1));
    fs::remove(launch_dir() + "/launch-dir.sh");
}

TEST(PtyLauncher, RefusesWhatItCannotUseSafely) {
    {
        EnvScope env({{"HOME", std::nullopt}, {"XDG_DATA_HOME", std::nullopt}});
        Terminals t;
        auto r = t.call("pty_stage_launcher", {{"script", "x"}});
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), "app data dir unavailable");
    }
    // A link in place of the launch folder is refused; nothing is written where it points.
    std::string elsewhere = Folders::get().root + "/elsewhere";
    fs::create_directories(elsewhere);
    fs::remove_all(launch_dir());
    fs::create_directory_symlink(elsewhere, launch_dir());
    EnvScope env({});
    Terminals t;
    auto r = t.call("pty_stage_launcher", {{"script", "x"}});
    EXPECT_FALSE(r.ok());
    EXPECT_TRUE(fs::is_empty(elsewhere));
    fs::remove(launch_dir());
    auto missing = t.call("pty_stage_launcher", Json::object());
    EXPECT_FALSE(missing.ok());
}
