#pragma once
// The thread that builds the application context, with a fixed name and an
// explicitly set stack size.
#include <cstddef>
#include <functional>
#include <string>

#include "shell/app_context.h"

namespace tarnel {

struct ContextThreadSettings {
  std::string name;
  std::size_t stack_size = 0;
};

ContextThreadSettings default_context_thread_settings();

inline constexpr const char* kContextThreadFailedNotice =
    "the generated application context failed during its creation\n";

// Runs `build` on a new thread with `settings` and waits for it. A thread that
// cannot be created is a fatal error on the calling thread; a fatal error on
// the new thread (its message already written) ends the process with status
// 101 after the one-line notice, without unwinding the caller.
AppContext build_context_on_thread(const ContextThreadSettings& settings, std::function<AppContext()> build);

}  // namespace tarnel
