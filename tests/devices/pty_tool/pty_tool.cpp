// A pseudo-terminal for the end-to-end tests to play a scale on: prints the
// path of its port (the end a program opens), then answers each line read
// on standard input: "exclusive" -> "1" or "0", whether the port is in
// exclusive mode. Ends when standard input does.
#include <sys/ioctl.h>
#include <termios.h>

#include <iostream>
#include <string>

#include "devices/support/pty_scale.h"

int main() {
  tarnel::devices::testing::PtyScale port;
  if (!port.ok()) return 1;
  std::cout << port.path() << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line == "exclusive") {
      int exclusive = -1;
      ::ioctl(port.slave(), TIOCGEXCL, &exclusive);
      std::cout << exclusive << std::endl;
    } else {
      std::cout << "unknown" << std::endl;
    }
  }
  return 0;
}
