// The binary's version is the page's: both come from the "version" of frontend/package.json.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "shell/context.h"

namespace {

// A file that cannot be opened leaves the text empty, and parsing that throws, as does a missing
// key, so the test fails instead of comparing blank strings.
std::string package_version() {
    std::ifstream in(std::string(KIVO_SOURCE_DIR) + "/frontend/package.json");
    std::stringstream text;
    text << in.rdbuf();
    return nlohmann::json::parse(text.str()).at("version").get<std::string>();
}

TEST(Version, TheBinaryNamesThePagesVersion) {
    const std::string page = package_version();
    EXPECT_EQ(shell::AppContext{}.version, page);
    // The parts are joined as plain numbers, so a suffix such as -beta in package.json fails here.
    EXPECT_EQ(std::to_string(KIVO_VERSION_MAJOR) + "." + std::to_string(KIVO_VERSION_MINOR) + "." +
                  std::to_string(KIVO_VERSION_PATCH),
              page);
}

}  // namespace
