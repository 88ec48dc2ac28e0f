/*
 * Runs the AppContext builder on a new POSIX thread with the stack size and name from the
 * settings, waits for it, and hands back what it built. The ThreadJob on the caller's stack
 * carries the builder in and the result or failure flag out. The caller joins before reading the
 * job, so no lock is needed. A thread that cannot be created, or a build that throws FatalError,
 * ends the process.
 */
#include <pthread.h>

#include <cstdio>
#include <cstring>
#include <optional>

#include "shell/context_thread.h"
#include "shell/fatal.h"

namespace tarnel {
namespace {

// Lives on the caller's stack; it stays valid because build_context_on_thread joins before
// returning.
struct ThreadJob {
  std::string name;
  std::function<AppContext()> build;
  std::optional<AppContext> result;
  bool failed = false;
};

void* context_thread_main(void* raw) {
  auto* job = static_cast<ThreadJob*>(raw);
  name_current_thread(job->name);
  try {
    job->result.emplace(job->build());
  } catch (const FatalError&) {
    job->failed = true;
  }
  return nullptr;
}

}  // namespace

ContextThreadSettings default_context_thread_settings() {
  // 8 × 1024 × 1024 = 8388608 bytes of stack.
  return ContextThreadSettings{"app-context", std::size_t{8} * 1024 * 1024};
}

AppContext build_context_on_thread(const ContextThreadSettings& settings, std::function<AppContext()> build) {
  ThreadJob job{settings.name, std::move(build), std::nullopt, false};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int error = pthread_attr_setstacksize(&attr, settings.stack_size);
  pthread_t thread;
  if (error == 0) error = pthread_create(&thread, &attr, context_thread_main, &job);
  pthread_attr_destroy(&attr);
  if (error != 0) {
    fatal(std::string("unable to create thread with 8MiB stack: Os { code: ") + std::to_string(error) +
          ", message: \"" + std::strerror(error) + "\" }");
  }
  pthread_join(thread, nullptr);
  // An empty result also counts as failure, so a build that ended without one never reaches the
  // dereference below.
  if (job.failed || !job.result) {
    std::fputs(kContextThreadFailedNotice, stderr);
    exit_process(kFatalExitStatus);
  }
  return std::move(*job.result);
}

}  // namespace tarnel
