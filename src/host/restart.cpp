/*
 * Spawns a new copy of the program with the current environment; `path` is also its argv[0], and
 * the array ends in the null that posix_spawn needs.
 */
#include "host/restart.h"

#include <spawn.h>

extern char** environ;

namespace tarnel {
void start_new_instance(const std::string& path, const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(path.c_str()));
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  pid_t pid;
  posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv.data(), environ);
}
}  // namespace tarnel
