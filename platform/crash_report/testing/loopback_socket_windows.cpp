/*
 * The loopback server's sockets on Winsock. Listening starts Winsock first, and the other calls
 * work on sockets that came from there. Accepting and receiving poll before they touch the socket,
 * so their timeouts bound the wait, and failures after the listen come back as kNoSocket, 0 or
 * false.
 */
#include <winsock2.h>

#include <stdexcept>

#include "loopback_socket.hpp"

namespace crash_report::testing::net {
namespace {

SOCKET socket_of(Socket socket) { return static_cast<SOCKET>(socket); }

bool readable_within(Socket socket, std::chrono::milliseconds timeout) {
  WSAPOLLFD fd{socket_of(socket), POLLRDNORM, 0};
  return WSAPoll(&fd, 1, static_cast<INT>(timeout.count())) > 0;
}

// Winsock, started once for the process and left running.
void start_winsock() {
  // The static is initialised once even when threads race here. A failed start is remembered too:
  // later calls throw again without another try.
  static const bool started = [] {
    WSADATA data{};
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  if (!started) throw std::runtime_error("WSAStartup failed");
}

}  // namespace

Socket listen_on_loopback(std::uint16_t& port) {
  start_winsock();
  const SOCKET listener = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (listener == INVALID_SOCKET) throw std::runtime_error("socket failed");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 has the system pick a free port; getsockname below reads it back in network byte order,
  // hence the ntohs.
  address.sin_port = 0;
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 16) != 0) {
    ::closesocket(listener);
    throw std::runtime_error("bind or listen failed");
  }
  int length = sizeof address;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  port = ntohs(address.sin_port);
  return static_cast<Socket>(listener);
}

Socket accept_within(Socket listener, std::chrono::milliseconds timeout) {
  if (!readable_within(listener, timeout)) return kNoSocket;
  const SOCKET connection = ::accept(socket_of(listener), nullptr, nullptr);
  return connection == INVALID_SOCKET ? kNoSocket : static_cast<Socket>(connection);
}

std::size_t receive_within(Socket socket, char* buffer, std::size_t size, std::chrono::milliseconds timeout) {
  if (!readable_within(socket, timeout)) return 0;
  const int n = ::recv(socket_of(socket), buffer, static_cast<int>(size), 0);
  return n > 0 ? static_cast<std::size_t>(n) : 0;
}

bool send_all(Socket socket, std::string_view text) {
  std::size_t sent = 0;
  while (sent < text.size()) {
    // Winsock takes lengths as int, hence the cast. A call may accept fewer bytes than offered, so
    // the loop goes on from what was sent.
    const int n = ::send(socket_of(socket), text.data() + sent, static_cast<int>(text.size() - sent), 0);
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

void close_socket(Socket socket) { ::closesocket(socket_of(socket)); }

}  // namespace crash_report::testing::net
