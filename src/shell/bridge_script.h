#pragma once
// The bridge's page script with this process's invoke key and the name of the
// operating system filled in.
#include <string>
#include <string_view>

namespace tarnel {

// The name under which the page reaches the shell's message handler.
inline constexpr const char* kMessageHandlerName = "ipc";

std::string render_bridge_script(std::string_view invoke_key, std::string_view os_name);

}  // namespace tarnel
