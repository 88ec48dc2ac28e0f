/*
 * Records a per-thread name for fatal messages and keeps a list of exit actions. The list runs
 * either through an atexit hook or through exit_process. fatal writes the thread name, source
 * position and message to stderr, then throws FatalError.
 */
#include "shell/fatal.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <vector>

#include "shell/thread_name.h"

namespace tarnel {
namespace {
thread_local std::string this_thread_name;

std::mutex exit_actions_mutex;
std::vector<void (*)()>& exit_actions() {
  static auto* actions = new std::vector<void (*)()>;  // never destroyed: needed at the very end
  return *actions;
}

void run_exit_actions() {
  std::vector<void (*)()> actions;
  {
    std::lock_guard lock(exit_actions_mutex);
    // Swapping empties the shared list under the lock, so an action runs at most once even when
    // exit_process and the atexit hook both run. Actions then run outside the lock.
    actions.swap(exit_actions());
  }
  for (auto action : actions) action();
}
}  // namespace

void run_at_process_exit(void (*action)()) {
  static std::once_flag on_return_from_main;
  // The atexit hook is installed on the first registration only.
  std::call_once(on_return_from_main, [] { std::atexit(run_exit_actions); });
  std::lock_guard lock(exit_actions_mutex);
  exit_actions().push_back(action);
}

const std::string& current_thread_name() {
  static const std::string unnamed = "<unnamed>";
  return this_thread_name.empty() ? unnamed : this_thread_name;
}

void name_current_thread(const std::string& name) {
  this_thread_name = name;
  set_os_thread_name(name);
}

void fatal(std::string_view message, std::source_location where) {
  // For example: "thread 'main' failed at src/x.cpp:12:\n<message>\n".
  std::string text = "thread '" + current_thread_name() + "' failed at " + where.file_name() + ":" +
                     std::to_string(where.line()) + ":\n" + std::string(message) + "\n";
  std::fwrite(text.data(), 1, text.size(), stderr);
  // Flushed before the throw so the text is out even if the process then aborts.
  std::fflush(stderr);
  throw FatalError{std::string(message)};
}

void exit_process(int status) {
  run_exit_actions();
  // std::_Exit flushes nothing, so every output stream is flushed here.
  std::fflush(nullptr);
  // Nothing else is to run on the way out; unlike std::quick_exit, std::_Exit
  // is in MinGW's library too.
  std::_Exit(status);
}

void fail_fast() {
  std::fflush(stderr);
  std::abort();
}

void report_unwind_in_no_unwind_function() {
  static const char line[] = "fatal runtime error: a function that must not unwind failed, aborting\n";
  std::fwrite(line, 1, sizeof line - 1, stderr);
}

}  // namespace tarnel
