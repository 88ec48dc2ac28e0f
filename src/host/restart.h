#pragma once
#include <string>
#include <vector>

namespace tarnel {
// Starts the executable at `path` with `arguments` after the first; a failure
// to start is ignored (the caller exits either way).
void start_new_instance(const std::string& path, const std::vector<std::string>& arguments);
}  // namespace tarnel
