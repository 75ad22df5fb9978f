/*
 * The loopback server's sockets on POSIX calls. Accepting and receiving first poll for the given
 * time, so a silent peer cannot hold the server's thread for good. Failures while listening throw;
 * later ones come back as kNoSocket, 0 or false.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

#include "loopback_socket.hpp"

namespace crash_report::testing::net {
namespace {

int fd_of(Socket socket) { return static_cast<int>(socket); }

bool readable_within(Socket socket, std::chrono::milliseconds timeout) {
  pollfd fd{fd_of(socket), POLLIN, 0};
  // A hang-up or an error also counts as ready; the accept or recv that follows then reports it.
  return ::poll(&fd, 1, static_cast<int>(timeout.count())) > 0;
}

}  // namespace

Socket listen_on_loopback(std::uint16_t& port) {
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  if (listener < 0) throw std::runtime_error("socket failed");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 has the system pick a free port, which getsockname reads back after the bind.
  address.sin_port = 0;
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 16) != 0) {
    ::close(listener);
    throw std::runtime_error("bind or listen failed");
  }
  socklen_t length = sizeof address;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  port = ntohs(address.sin_port);
  return listener;
}

Socket accept_within(Socket listener, std::chrono::milliseconds timeout) {
  if (!readable_within(listener, timeout)) return kNoSocket;
  const int connection = ::accept(fd_of(listener), nullptr, nullptr);
  return connection < 0 ? kNoSocket : connection;
}

std::size_t receive_within(Socket socket, char* buffer, std::size_t size, std::chrono::milliseconds timeout) {
  if (!readable_within(socket, timeout)) return 0;
  const ssize_t n = ::recv(fd_of(socket), buffer, size, 0);
  return n > 0 ? static_cast<std::size_t>(n) : 0;
}

bool send_all(Socket socket, std::string_view text) {
  std::size_t sent = 0;
  while (sent < text.size()) {
    // send may take only part of the text, hence the loop. MSG_NOSIGNAL turns a peer that has gone
    // into an error return; without it SIGPIPE could end the test process.
    const ssize_t n = ::send(fd_of(socket), text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

void close_socket(Socket socket) { ::close(fd_of(socket)); }

}  // namespace crash_report::testing::net
