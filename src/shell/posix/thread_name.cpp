#include "shell/thread_name.h"

#include <pthread.h>
#include <unistd.h>

namespace tarnel {
void set_os_thread_name(const std::string& name) {
  // On Linux the main thread's name is the process's name (ps, top, kill
  // by name): the main thread keeps the program's name.
  if (gettid() == getpid()) return;
  // Linux keeps 15 bytes of a thread name.
  pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
}
}  // namespace tarnel
