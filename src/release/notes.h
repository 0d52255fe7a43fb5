// Release notes: one note per adjustment group of changesets (or one per note part of the
// group), and the public form of a single changeset.
#pragma once

#include <vector>

#include "release/inbox.h"
#include "release/records.h"

namespace release {

ReleaseItem public_item(StoredItem item);

// Groups by adjustment root over an index of `items` only, in order of first appearance.
std::vector<ReleaseNote> consolidated_notes(const std::vector<StoredItem>& items);

}  // namespace release
