/*
 * Tells whether a process is running and whether something accepts TCP connections on a loopback
 * port, without blocking. A PortProbe starts its connection when constructed, and state() is then
 * polled until the answer settles; from then on the socket is closed and the stored answer is
 * returned.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

#include "orlenby_gui_bridge/connection_probe.hpp"

namespace orlenby_gui_bridge::connection_file {

std::uint32_t current_process_id() noexcept { return static_cast<std::uint32_t>(::getpid()); }

bool process_alive(std::uint32_t pid) noexcept {
  // kill gives zero and negative ids a group meaning: 4294967295 would turn into -1, which
  // addresses every process that may be signalled.
  if (pid == 0 || pid > static_cast<std::uint32_t>(std::numeric_limits<pid_t>::max())) return false;
  // Signal 0 only checks. A refusal such as EPERM still proves that the process exists.
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH;
}

PortProbe::PortProbe(std::uint16_t port) noexcept {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  socket_ = static_cast<std::uintptr_t>(fd);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
    state_ = State::Answered;
  } else {
    state_ = errno == EINPROGRESS ? State::Waiting : State::Refused;
  }
  if (state_ != State::Waiting) close();
}

PortProbe::State PortProbe::state() noexcept {
  if (state_ != State::Waiting) return state_;
  pollfd p{static_cast<int>(socket_), POLLOUT, 0};
  // Not finished yet, or poll failed: the state stays Waiting and the caller may ask again.
  if (::poll(&p, 1, 0) <= 0) return state_;
  int error = 0;
  socklen_t length = sizeof error;
  ::getsockopt(static_cast<int>(socket_), SOL_SOCKET, SO_ERROR, &error, &length);
  // The socket becomes writable on failure too, so only SO_ERROR tells the two apart.
  state_ = error == 0 ? State::Answered : State::Refused;
  close();
  return state_;
}

void PortProbe::close() noexcept {
  if (socket_ != kNoSocket) ::close(static_cast<int>(socket_));
  socket_ = kNoSocket;
}

}  // namespace orlenby_gui_bridge::connection_file
