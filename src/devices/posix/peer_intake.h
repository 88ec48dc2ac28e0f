#pragma once
// Whether the far end of a connected stream socket has taken any of the bytes
// sent to it since the last look, whatever the size of the sends: a server
// that reads slowly is not silent.
#include <optional>

namespace tarnel::devices::posix {

class PeerIntake {
 public:
  // `fd` is only looked at here.
  explicit PeerIntake(int fd);
  ~PeerIntake();
  PeerIntake(const PeerIntake&) = delete;
  PeerIntake& operator=(const PeerIntake&) = delete;

  // True when the bytes the peer has yet to read differ from the last look
  // (not on the first look): they shrink with every byte it reads, and grow
  // when more is sent, which the kernel only takes once the peer has made
  // room. Local sockets only, through the kernel's socket diagnostics: on
  // TCP the count of the peer's reads is not known here, and this is never
  // true.
  bool moved();

 private:
  std::optional<long long> waiting();

  // Local sockets only: the kernel's socket diagnostics, and the two ends.
  int diag_ = -1;
  unsigned own_inode_ = 0;
  unsigned peer_inode_ = 0;
  std::optional<long long> last_;
};

}  // namespace tarnel::devices::posix
