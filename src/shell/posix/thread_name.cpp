#include "shell/thread_name.h"

#include <pthread.h>

namespace tarnel {
void set_os_thread_name(const std::string& name) {
  // Linux keeps 15 bytes of a thread name.
  pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
}
}  // namespace tarnel
