#include "devices/posix/peer_intake.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <linux/unix_diag.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>

namespace tarnel::devices::posix {
namespace {

// One attribute of the socket with inode `inode`, as the kernel's socket
// diagnostics report it; false when the socket or the attribute is not there.
template <typename Value>
bool unix_socket_attribute(int diag, unsigned inode, unsigned show, unsigned short type, Value& value) {
  struct {
    nlmsghdr header;
    unix_diag_req request;
  } message{};
  message.header.nlmsg_len = sizeof message;
  message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  message.header.nlmsg_flags = NLM_F_REQUEST;
  message.request.sdiag_family = AF_UNIX;
  message.request.udiag_states = ~0u;
  message.request.udiag_ino = inode;
  message.request.udiag_show = show;
  message.request.udiag_cookie[0] = message.request.udiag_cookie[1] = ~0u;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(diag, &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0) {
    return false;
  }
  alignas(nlmsghdr) std::array<char, 4096> reply;
  ssize_t length;
  do {
    length = ::recv(diag, reply.data(), reply.size(), 0);
  } while (length < 0 && errno == EINTR);
  if (length < 0) return false;
  auto* header = reinterpret_cast<nlmsghdr*>(reply.data());
  unsigned left = static_cast<unsigned>(length);
  if (!NLMSG_OK(header, left) || header->nlmsg_type != SOCK_DIAG_BY_FAMILY) return false;
  auto* found = static_cast<unix_diag_msg*>(NLMSG_DATA(header));
  int attributes_left = static_cast<int>(header->nlmsg_len - NLMSG_LENGTH(sizeof *found));
  for (auto* attribute = reinterpret_cast<rtattr*>(found + 1); RTA_OK(attribute, attributes_left);
       attribute = RTA_NEXT(attribute, attributes_left)) {
    if (attribute->rta_type == type && RTA_PAYLOAD(attribute) >= sizeof value) {
      value = *static_cast<const Value*>(RTA_DATA(attribute));
      return true;
    }
  }
  return false;
}

}  // namespace

PeerIntake::PeerIntake(int fd) {
  sockaddr_storage address{};
  socklen_t size = sizeof address;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0 || address.ss_family != AF_UNIX) return;
  struct stat own {};
  if (::fstat(fd, &own) != 0) return;
  diag_ = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (diag_ < 0) return;
  own_inode_ = static_cast<unsigned>(own.st_ino);
  // A reply that never comes must not hold the caller.
  timeval limit{0, 100'000};
  ::setsockopt(diag_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
}

PeerIntake::~PeerIntake() {
  if (diag_ >= 0) ::close(diag_);
}

std::optional<long long> PeerIntake::waiting() {
  if (diag_ >= 0) {
    // The peer's socket has a number only once the server has accepted the
    // connection; until then it has taken nothing.
    if (peer_inode_ == 0 &&
        !unix_socket_attribute(diag_, own_inode_, UDIAG_SHOW_PEER, UNIX_DIAG_PEER, peer_inode_)) {
      peer_inode_ = 0;
    }
    unix_diag_rqlen queues{};
    if (peer_inode_ == 0 || !unix_socket_attribute(diag_, peer_inode_, UDIAG_SHOW_RQLEN, UNIX_DIAG_RQLEN, queues)) {
      return std::nullopt;
    }
    return queues.udiag_rqueue;
  }
  // Without the peer's own count nothing here tells a byte read by the
  // server from one only taken in by its system.
  return std::nullopt;
}

bool PeerIntake::moved() {
  const std::optional<long long> now = waiting();
  const bool changed = now && last_ && *now != *last_;
  if (now) last_ = now;
  return changed;
}

}  // namespace tarnel::devices::posix
