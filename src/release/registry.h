// The table of release runs.
#pragma once

namespace release {

class ReleaseRunRegistry {};

}  // namespace release
