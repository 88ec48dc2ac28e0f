/*
 * Runs device commands on one worker thread fed by a mutex-guarded queue: submit pushes a request
 * and wakes the worker, and serve takes requests in order and runs each outside the lock. The
 * destructor sets stopping_ and joins, but serve returns only once stopping_ is set and the queue
 * is empty, so requests already queued still run. device_command_thread builds the program's
 * single instance and its printer-end waits on first use.
 */
#include "devices/device_command_thread.h"

#include "devices/device_commands.h"
#include "devices/printer_end_waits.h"
#include "shell/fatal.h"

namespace tarnel::devices {

DeviceCommandThread::DeviceCommandThread(Run run) : run_(std::move(run)) {
  thread_ = std::thread([this] { serve(); });
}

DeviceCommandThread::~DeviceCommandThread() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

void DeviceCommandThread::submit(CommandRequest request) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(request));
  }
  wake_.notify_one();
}

void DeviceCommandThread::serve() {
  name_current_thread("devices");
  for (;;) {
    CommandRequest request;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;
      request = std::move(queue_.front());
      queue_.pop_front();
    }
    // The request runs after the lock is released, so submit never waits behind a command that is
    // waiting on a device.
    run_no_unwind([&] { run_(std::move(request)); });
  }
}

DeviceCommandThread& device_command_thread() {
  // Never destroyed either: a printer may still be waited for at the end.
  static PrinterEndWaits* end_waits = new PrinterEndWaits();
  static DeviceCommandThread* thread = new DeviceCommandThread([](CommandRequest request) {
    dispatch_device_command_with(std::move(request), system_device_backend(), end_waits);
  });
  return *thread;
}

}  // namespace tarnel::devices
