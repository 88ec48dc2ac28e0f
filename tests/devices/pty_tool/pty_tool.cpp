// A pseudo-terminal for the end-to-end tests to play a scale on: prints the
// path of its port (the end a program opens), then answers each line read
// on standard input: "exclusive" -> "1" or "0", whether the port is in
// exclusive mode; "send HEX" (bytes as pairs of hex digits) -> "sent" once
// the scale has sent them. Ends when standard input does.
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
    } else if (line.starts_with("send ")) {
      std::string bytes;
      for (std::size_t i = 5; i + 1 < line.size(); i += 2) {
        bytes.push_back(static_cast<char>(std::stoi(line.substr(i, 2), nullptr, 16)));
      }
      port.send(bytes);
      std::cout << "sent" << std::endl;
    } else {
      std::cout << "unknown" << std::endl;
    }
  }
  return 0;
}
