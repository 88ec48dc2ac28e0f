#pragma once
// A pseudo-terminal that plays a scale: the test writes to the master, the
// command opens the slave by its path.
#include <chrono>
#include <string>
#include <thread>

namespace tarnel::devices::testing {

class PtyScale {
 public:
  PtyScale();
  ~PtyScale();
  PtyScale(const PtyScale&) = delete;
  PtyScale& operator=(const PtyScale&) = delete;

  bool ok() const { return master_ >= 0; }
  const std::string& path() const { return path_; }
  // The test's own descriptor on the slave, kept open (and raw, so that what
  // is sent before the command opens the port arrives unchanged).
  int slave() const { return slave_; }

  void send(const std::string& bytes);
  // Sends `bytes` after `delay`, from another thread.
  void send_later(std::chrono::milliseconds delay, std::string bytes);

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string path_;
  std::thread later_;
};

}  // namespace tarnel::devices::testing
