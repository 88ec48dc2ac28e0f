#pragma once
#include <string_view>

namespace tarnel {
// The name of the operating system the program runs on, as pages are told it
// ("linux", "windows").
std::string_view operating_system_name();
}  // namespace tarnel
