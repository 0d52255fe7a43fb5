// The table of watched project roots.
#pragma once

namespace watch {

class WatchState {};

}  // namespace watch
