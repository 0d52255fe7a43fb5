// Serving the compiled-in front end under kivo://localhost/.
#pragma once

#include "shell/assets.h"

typedef struct _WebKitWebContext WebKitWebContext;

namespace shell {

// Registers the "kivo" scheme (secure, CORS-enabled) on the context, answered from `table`.
void register_scheme(WebKitWebContext* context, const assets::Table& table);

}  // namespace shell
