/*
 * Records the executable path and arguments for a later restart, then runs the program and maps a
 * FatalError to kFatalExitStatus.
 */
#include "host/process_entry.h"

#include <unistd.h>

#include <climits>

#include "shell/fatal.h"

namespace tarnel {
namespace {
std::string executable_path;
std::vector<std::string> arguments;

void record_process(int argc, char** argv) {
  char buffer[PATH_MAX];
  // readlink neither null-terminates nor reports truncation, hence the room left and the explicit
  // length; on failure argv[0] is used instead.
  ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n > 0) executable_path.assign(buffer, static_cast<std::size_t>(n));
  else if (argc > 0) executable_path = argv[0];
  for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
}
}  // namespace

const std::string& recorded_executable_path() { return executable_path; }
const std::vector<std::string>& recorded_arguments() { return arguments; }

int process_entry(int argc, char** argv) {
  record_process(argc, argv);

  name_current_thread("main");
  try {
    app_main();
    return 0;
  } catch (const FatalError&) {
    return kFatalExitStatus;
  }
}

void app_main() { run(); }

}  // namespace tarnel
