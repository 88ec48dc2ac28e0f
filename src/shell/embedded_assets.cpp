#include "shell/embedded_assets.h"

namespace tarnel {
EmbeddedAssets embedded_assets() { return {}; }
}  // namespace tarnel
