#pragma once
// Whether the far end of a connected stream socket has taken any of the bytes
// sent to it since the last look, whatever the size of the sends: a server
// that reads slowly is not silent.
#include <optional>

namespace tarnel::devices::posix {

class PeerIntake {
 public:
  // `fd` stays the caller's, and open while this is used.
  explicit PeerIntake(int fd);
  ~PeerIntake();
  PeerIntake(const PeerIntake&) = delete;
  PeerIntake& operator=(const PeerIntake&) = delete;

  // True when the bytes still waiting for the peer differ from the last look
  // (not on the first look): on a local socket the peer's unread bytes,
  // which shrink with every byte it reads; on TCP the bytes it has not yet
  // acknowledged. Either also changes when more is sent, which the kernel
  // only takes once the peer has made room.
  bool moved();

 private:
  std::optional<long long> waiting();

  int fd_;
  // Local sockets only: the kernel's socket diagnostics, and the two ends.
  int diag_ = -1;
  unsigned own_inode_ = 0;
  unsigned peer_inode_ = 0;
  std::optional<long long> last_;
};

}  // namespace tarnel::devices::posix
