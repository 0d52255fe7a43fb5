// The table generated from the front end's build output (see scripts/embed-assets.mjs).
#include <algorithm>
#include <iterator>

#include "shell/assets.h"

extern "C" const char kivo_assets_blob[];
extern "C" const char kivo_assets_blob_end[];

namespace assets {
namespace {

// Sorted by path: the generator walks the build folder in sorted order, and std::sort below keeps
// the lookup's binary search valid whatever the generator's order.
Entry g_entries[] = {
#include "assets_index.inc"
};

}  // namespace

Table embedded() {
    static const bool sorted = [] {
        std::sort(std::begin(g_entries), std::end(g_entries),
                  [](const Entry& a, const Entry& b) { return a.path < b.path; });
        return true;
    }();
    (void)sorted;
    return Table{g_entries,
                 std::string_view(kivo_assets_blob,
                                  static_cast<size_t>(kivo_assets_blob_end - kivo_assets_blob))};
}

}  // namespace assets
