#pragma once
#include <string>
#include <vector>

namespace tarnel {

// The program's start: names the main thread "main" (for fatal errors; the
// process keeps its own name), runs app_main and turns its outcome into the
// exit status (0 on return, 101 after a fatal error).
int process_entry(int argc, char** argv);

// The program's main function: runs `run` and nothing else.
void app_main();
void run();

// Recorded at start: the running executable's path and the arguments after
// the first, for a restart.
const std::string& recorded_executable_path();
const std::vector<std::string>& recorded_arguments();

}  // namespace tarnel
