// The render-node check over device folders made in a temporary folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/gpu.h"

namespace fs = std::filesystem;

// Gives each case a folder of its own and compares the check's answer for it. The entries are
// plain files, so a name like "renderD128" has to be enough, while "card0" alone is not.
TEST(Gpu, ARenderNodeMeansAGpu) {
    fs::path root = fs::temp_directory_path() / ("kivo-gpu-" + std::to_string(::getpid()));
    // Clears what an earlier process with the same id may have left.
    fs::remove_all(root);
    struct Case {
        const char* name;
        std::vector<const char*> entries;
        bool gpu;
    };
    const Case cases[] = {
        {"no folder", {}, false},
        {"display only", {"card0", "by-path"}, false},
        {"render node", {"card0", "renderD128"}, true},
    };
    for (const Case& c : cases) {
        fs::path dri = root / c.name;
        // With no entries the folder is not created, so the first case covers a missing path.
        if (!c.entries.empty()) fs::create_directories(dri);
        for (const char* e : c.entries) std::ofstream(dri / e).put('\n');
        EXPECT_EQ(platform::has_gpu_render_node(dri.string()), c.gpu) << c.name;
    }
    fs::remove_all(root);
}
