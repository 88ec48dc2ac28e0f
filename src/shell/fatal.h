#pragma once
// Fatal errors: conditions start-up cannot recover from. The message goes to
// standard error with the thread's name and the source position, then the
// thread unwinds (a FatalError exception). On the main thread the process then
// ends with status 101.
#include <source_location>
#include <string>
#include <string_view>

namespace tarnel {

inline constexpr int kFatalExitStatus = 101;

// Thrown after the message has been written; carries it for whoever needs it.
struct FatalError {
  std::string message;
};

// The name this program gave the calling thread ("main", the context thread…),
// or "<unnamed>".
const std::string& current_thread_name();
// Records the calling thread's name for fatal messages and gives it to the OS
// (see set_os_thread_name).
void name_current_thread(const std::string& name);

[[noreturn]] void fatal(std::string_view message,
                        std::source_location where = std::source_location::current());

// Ends the process with `status` without unwinding the calling thread: flushes
// the standard streams, runs the actions given to run_at_process_exit and
// exits without running static destructors.
[[noreturn]] void exit_process(int status);

// `action` runs once when the process ends through exit_process or a return
// from main, from whichever thread ends it: for what the system does not
// undo by itself when the process is gone (a terminal left in exclusive
// mode). It must be quick and must not wait for other threads.
void run_at_process_exit(void (*action)());

// Ends the process at once with the system's abort status (no unwinding, no
// clean-up).
[[noreturn]] void fail_fast();

// Runs `body`, which must not unwind: a fatal error inside it ends the process
// at once, after a line saying so. Page calls run inside this.
template <class Body>
void run_no_unwind(Body&& body) noexcept;

void report_unwind_in_no_unwind_function();

template <class Body>
void run_no_unwind(Body&& body) noexcept {
  try {
    body();
  } catch (...) {
    report_unwind_in_no_unwind_function();
    fail_fast();
  }
}

}  // namespace tarnel
