/*
 * Names the operating system as the fixed string "linux".
 */
#include "shell/os_name.h"

namespace tarnel {
std::string_view operating_system_name() { return "linux"; }
}  // namespace tarnel
