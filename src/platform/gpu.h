// Whether the machine has a GPU that the web view's compositor could draw with.
#pragma once

#include <string>

namespace platform {

// True when `dri` (the kernel's DRM device folder) holds a render node ("renderD…"). Without
// one, OpenGL falls back to a software rasterizer, on which compositing the page's layers costs
// hundreds of milliseconds a frame while painting it directly stays within one.
bool has_gpu_render_node(const std::string& dri = "/dev/dri");

}  // namespace platform
