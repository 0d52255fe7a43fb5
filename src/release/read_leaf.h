// Reading one of the release unit's own files (the inbox, a run record) by its path, the last
// component never followed: absent, not a safe regular file, or its bytes.
#pragma once

#include <cstdint>
#include <string>

#include "base/result.h"

namespace release {

enum class LeafState { absent, not_safe, file };

struct Leaf {
    LeafState state = LeafState::absent;
    std::string bytes;
};

// `not_safe` for a symbolic link, any other non-regular entry, or more than `limit` bytes (also
// when the file grows past it while read). Errors are the OS text of a failed look or read.
base::Result<Leaf> read_leaf_no_follow(const std::string& path, uint64_t limit);

}  // namespace release
