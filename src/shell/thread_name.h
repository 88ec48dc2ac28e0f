#pragma once
#include <string>

namespace tarnel {
// Gives the calling thread a name the operating system shows (debuggers, ps),
// except where naming the main thread would rename the process.
// Names longer than the system allows are cut.
void set_os_thread_name(const std::string& name);
}  // namespace tarnel
