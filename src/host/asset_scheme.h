#pragma once
// The page origin on this platform: a custom scheme of the web view's context
// whose every request is answered from the embedded front end.
#include <webkit2/webkit2.h>

#include "shell/embedded_assets.h"

namespace tarnel {

// Registers the page scheme (kPageScheme) on `context`; call before the first
// load. Requests are looked up and decompressed on worker threads and
// answered on the thread that runs `context`'s main loop (the main thread).
// A second call for the same context does nothing.
void register_page_scheme(WebKitWebContext* context, const EmbeddedAssets& assets);

}  // namespace tarnel
