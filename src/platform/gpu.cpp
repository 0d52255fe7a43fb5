/*
 * Looks through the given folder's names and stops at the first that starts with "renderD"; a
 * folder that cannot be opened counts as having none.
 */
#include "platform/gpu.h"

#include <dirent.h>

#include <string_view>

namespace platform {

bool has_gpu_render_node(const std::string& dri) {
    DIR* dir = ::opendir(dri.c_str());
    if (!dir) return false;
    bool found = false;
    while (dirent* e = ::readdir(dir)) {
        if (std::string_view(e->d_name).starts_with("renderD")) {
            found = true;
            break;
        }
    }
    ::closedir(dir);
    return found;
}

}  // namespace platform
