// Web links: the address check, and the launch through the desktop's default browser, which
// here is a stub that records the arguments it was started with. The stub is made the default
// handler of https links in a desktop configuration of this test binary alone.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "../temp_dir.h"
#include "command/command.h"
#include "network/commands.h"
#include "network/network.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Checks a pure address test and the launch that follows it. One global stub desktop is built
// before any test runs: it points the XDG variables at its own folders, and its browser script
// leaves a record file each time it is started. The tests read that record to see what was
// launched, or check that it is absent. Reading a record also deletes it, so each launch has to be
// collected before the next one is made.
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The desktop configuration, set before anything asks the desktop for an application.
class StubDesktop {
public:
    StubDesktop() {
        fs::create_directories(root + "/data/applications");
        fs::create_directories(root + "/config");
        fs::create_directories(root + "/empty");
        // The script creates this file only when it is started, so its existence is the sign of a
        // launch.
        record = root + "/argv";
        std::string stub = root + "/stub-browser";
        // The arguments go to a ".tmp" file that is then renamed, so a reader that sees the record
        // sees it whole and never half written. Each argument is followed by a NUL, which cannot
        // occur inside one, so spaces and line feeds in an argument stay distinguishable. The
        // temporary stream closes the script at the end of the statement, before it is made
        // executable.
        std::ofstream(stub) << "#!/bin/sh\nprintf '%s\\0' \"$@\" > '" << record << ".tmp'\nmv '"
                            << record << ".tmp' '" << record << "'\n";
        fs::permissions(stub, fs::perms::owner_all);
        // "%u" is where the desktop puts the address. The entry claims https only, and the http
        // test below depends on that.
        std::ofstream(root + "/data/applications/kivo-stub-browser.desktop")
            << "[Desktop Entry]\nType=Application\nName=Stub browser\nExec=" << stub
            << " %u\nMimeType=x-scheme-handler/https;\n";
        std::ofstream(root + "/config/mimeapps.list")
            << "[Default Applications]\nx-scheme-handler/https=kivo-stub-browser.desktop\n";
        ::setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
        ::setenv("XDG_DATA_DIRS", (root + "/empty").c_str(), 1);
        ::setenv("XDG_CONFIG_DIRS", (root + "/empty").c_str(), 1);
    }

    // The arguments of the stub's last start, waited for with a bound.
    std::optional<std::vector<std::string>> launched_with() {
        // A steady clock keeps the ten seconds independent of changes to the system time. On a
        // timeout the result is nullopt, which equals no argument list, so the comparison in the
        // caller fails instead of hanging.
        auto end = std::chrono::steady_clock::now() + 10s;
        while (!fs::exists(record)) {
            if (std::chrono::steady_clock::now() > end) return std::nullopt;
            std::this_thread::sleep_for(5ms);
        }
        std::string bytes = slurp(record);
        // Without the removal, the next call would return at once with the arguments of this
        // launch.
        fs::remove(record);
        std::vector<std::string> args;
        // Every argument ends with a NUL, so "a", NUL, "b", NUL gives "a" from 0 to 1 and "b" from
        // 2 to 3, and the loop ends at start 4. An empty argument is kept as an empty string.
        for (size_t start = 0; start < bytes.size();) {
            size_t end_at = bytes.find('\0', start);
            args.push_back(bytes.substr(start, end_at - start));
            start = end_at + 1;
        }
        return args;
    }

    // Declaration order matters: root is initialised from dir, and both are ready before the
    // constructor body writes the files. The folder has to live as long as this object, since the
    // environment keeps pointing into it.
    test_support::TempDir dir{"kivo-browser-"};
    std::string root = dir.path(), record;
};

// A global, so that the environment is set before main and therefore before the first test.
StubDesktop desktop;

}  // namespace

TEST(OpenUrl, RefusedAddresses) {
    struct Case {
        const char* name;
        std::string url;
        bool valid;
    };
    const Case cases[] = {
        {"https", "https://example.com/a?b=c#d", true},
        {"http", "http://e", true},
        {"shortest", "http://", true},
        {"too short", "http:/", false},
        {"capital scheme", "HTTPS://example.com", false},
        {"mixed case scheme", "Http://example.com", false},
        {"ftp", "ftp://example.com", false},
        {"file", "file:///etc/passwd", false},
        {"mailto", "mailto:me@example.com", false},
        {"javascript", "javascript:alert(1)", false},
        {"space", "https://example.com/a b", false},
        {"tab", "https://example.com/a\tb", false},
        {"line feed", "https://example.com/\n", false},
        {"no-break space", "https://example.com/a\xc2\xa0" "b", false},
        {"ideographic space", "https://example.com/\xe3\x80\x80", false},
        {"line separator", "https://example.com/\xe2\x80\xa8", false},
        {"NUL", std::string("https://example.com/\0", 21), false},
        {"DEL", "https://example.com/\x7f", false},
        {"C1 control", "https://example.com/\xc2\x85", false},
        {"C1 control U+009B", "https://example.com/\xc2\x9b", false},
        {"non-ASCII letters", "https://example.com/\xc4\x8d" "e\xc5\xa1tina", true},
        {"not UTF-8", "https://example.com/\xff", false},
        {"2048 bytes", "https://e.com/" + std::string(2048 - 14, 'a'), true},
        {"2049 bytes", "https://e.com/" + std::string(2049 - 14, 'a'), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(network::valid_web_url(c.url), c.valid);
        // Accepted addresses are not opened here, as that would start the stub and leave a record
        // behind.
        if (!c.valid) {
            auto status = network::open_url(c.url);
            ASSERT_FALSE(status);
            EXPECT_EQ(status.error(), "invalid-url");
        }
    }
    // Nothing was started for any of them.
    EXPECT_FALSE(fs::exists(desktop.record));
}

TEST(OpenUrl, TheBrowserGetsExactlyTheAddress) {
    // Characters a shell would act on, a percent escape that must not be decoded, letters outside
    // ASCII, and the longest accepted address.
    const std::string urls[] = {
        "https://example.com/a?b=c&d=e#f",
        "https://example.com/\xc4\x8d" "e\xc5\xa1tina/%20x",
        "https://example.com/'\"$(touch${IFS}x)`id`;|&<>",
        "https://e.com/" + std::string(2048 - 14, 'z'),
    };
    for (const std::string& url : urls) {
        SCOPED_TRACE(url);
        auto status = network::open_url(url);
        // Stops here on a failed launch, which would otherwise cost the full wait for a record.
        ASSERT_TRUE(status) << status.error();
        // Comparing with a list of one also proves that the address was neither split nor joined
        // by other arguments.
        EXPECT_EQ(desktop.launched_with(), std::vector<std::string>{url});
    }
}

TEST(OpenUrl, NoBrowserForTheScheme) {
    // Only https has a handler in this desktop.
    auto status = network::open_url("http://example.com/");
    // The address passes the check, so this error comes from the launch and differs from
    // "invalid-url".
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error(), "open-failed");

    command::CommandRegistry commands;
    network::register_commands(commands);
    // The same refusal has to come through the registered command with its error text unchanged.
    auto answer = commands.find("open_url")->handler(command::Args("open_url", {{"url", "ftp://x.y"}}));
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "invalid-url");
}
