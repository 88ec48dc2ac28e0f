#pragma once
// The device commands' own thread. A command that waits for a device (a
// silent scale, a printer that takes nothing) holds this thread alone: the
// window's event loop keeps running and later page calls to the components
// are answered meanwhile. Commands run one at a time in the order they were
// handed over, so the commands themselves need no lock. The wait after a
// printer has taken a whole receipt is not held here: it goes to the
// printer-end waits (printer_end_waits.h), and the next command runs.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "shell/command_request.h"

namespace tarnel::devices {

class DeviceCommandThread {
 public:
  using Run = std::function<void(CommandRequest)>;
  // `run` takes each request on the thread and answers it there.
  explicit DeviceCommandThread(Run run);
  // Lets the commands handed over so far run to their end, then joins. The
  // program's own thread is never destroyed (see device_command_thread()).
  ~DeviceCommandThread();
  DeviceCommandThread(const DeviceCommandThread&) = delete;
  DeviceCommandThread& operator=(const DeviceCommandThread&) = delete;

  // Queues the request behind those handed over before it; returns at once.
  void submit(CommandRequest request);

 private:
  void serve();

  Run run_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<CommandRequest> queue_;
  bool stopping_ = false;
  std::thread thread_;
};

// The program's device thread, running the commands on the system backend.
// Made on first use and never joined: the program ends while a command may
// still wait for a device, and nothing must wait for it then.
DeviceCommandThread& device_command_thread();

}  // namespace tarnel::devices
