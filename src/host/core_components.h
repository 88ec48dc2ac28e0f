#pragma once
// The framework's core components that this shell answers: app, window and
// webview.
#include <memory>
#include <vector>

#include "host/bridge_host.h"
#include "shell/app_context.h"

namespace tarnel {

// The components refer to `context` and `host`, which must outlive them.
std::vector<std::unique_ptr<Component>> make_core_components(const AppContext& context, const BridgeHost& host);

}  // namespace tarnel
