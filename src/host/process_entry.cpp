#include "host/process_entry.h"

#include <malloc.h>
#include <unistd.h>

#include <climits>

#include "shell/fatal.h"

namespace tarnel {
namespace {
std::string executable_path;
std::vector<std::string> arguments;

void record_process(int argc, char** argv) {
  char buffer[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n > 0) executable_path.assign(buffer, static_cast<std::size_t>(n));
  else if (argc > 0) executable_path = argv[0];
  for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
}
// The allocator raises these two bounds by itself after a large block is
// freed, up to twice its size; a thread's arena then keeps up to that much
// freed memory for good. The threads that decode the front end's files each
// have one, and would keep a few hundred KiB apiece after start-up. Fixed,
// large blocks are mapped apart and returned when freed, and an arena gives
// back a free end of more than the bound.
void keep_allocator_thresholds_fixed() {
  constexpr int kBound = 128 * 1024;  // the allocator's own starting value
  mallopt(M_MMAP_THRESHOLD, kBound);
  mallopt(M_TRIM_THRESHOLD, kBound);
}
}  // namespace

const std::string& recorded_executable_path() { return executable_path; }
const std::vector<std::string>& recorded_arguments() { return arguments; }

int process_entry(int argc, char** argv) {
  record_process(argc, argv);
  keep_allocator_thresholds_fixed();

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
