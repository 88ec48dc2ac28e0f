#pragma once
// An X server of a test's own (Xvfb), so tests that move the pointer or stack
// windows do not disturb, and are not disturbed by, tests running beside them
// on the shared display.
#include <sys/types.h>

#include <string>

namespace tarnel {

class PrivateDisplay {
 public:
  // Starts Xvfb on a free display number; `name()` is empty when it failed.
  PrivateDisplay(int width = 1280, int height = 800);
  ~PrivateDisplay();
  PrivateDisplay(const PrivateDisplay&) = delete;
  PrivateDisplay& operator=(const PrivateDisplay&) = delete;

  // ":N"
  const std::string& name() const { return name_; }

 private:
  pid_t pid_ = -1;
  std::string name_;
};

}  // namespace tarnel
