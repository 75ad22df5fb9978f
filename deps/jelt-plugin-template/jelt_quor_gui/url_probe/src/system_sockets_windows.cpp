/*
 * Does the work of the POSIX source with Winsock: inet_pton reads the literals, and a non-blocking
 * connect followed by select makes the bounded attempt. Each of the three entry points holds its
 * own WinsockUse for the length of the call, so none depends on an earlier call or on the host
 * having started Winsock. try_connect expects a host text that canonical_ipv6 or is_ipv4 accepted,
 * since it doesn't look at the result of converting it again.
 */
#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <cstring>
#include <system_error>
#include <utility>

#include "system_sockets.hpp"

namespace jelt_quor_gui::session::system {
namespace {

// Winsock for as long as it lives; each use counts, so the probe's own
// start and cleanup leave the host's use of Winsock as it was.
class WinsockUse {
 public:
  WinsockUse() {
    WSADATA data;
    // WSAStartup returns its error directly, and WSAGetLastError can't be used when it fails, so
    // the code is kept here.
    error_ = ::WSAStartup(MAKEWORD(2, 2), &data);
  }
  ~WinsockUse() {
    // Only a start that succeeded is counted, so only that one is balanced by a cleanup.
    if (error_ == 0) ::WSACleanup();
  }
  WinsockUse(const WinsockUse&) = delete;
  WinsockUse& operator=(const WinsockUse&) = delete;
  int error() const { return error_; }

 private:
  int error_ = 0;
};

// An owned socket, closed when it goes.
class Socket {
 public:
  // Takes ownership of the handle; INVALID_SOCKET is accepted too and is skipped by the
  // destructor.
  explicit Socket(SOCKET socket) : socket_(socket) {}
  ~Socket() {
    if (socket_ != INVALID_SOCKET) ::closesocket(socket_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  SOCKET get() const { return socket_; }

 private:
  SOCKET socket_;
};

std::string system_text(int error) { return std::system_category().message(error); }

}  // namespace

std::optional<std::string> canonical_ipv6(const std::string& text) {
  const WinsockUse winsock;
  IN6_ADDR address{};
  if (::inet_pton(AF_INET6, text.c_str(), &address) != 1) return std::nullopt;
  char canonical[INET6_ADDRSTRLEN] = {};
  if (::inet_ntop(AF_INET6, &address, canonical, sizeof canonical) == nullptr) return std::nullopt;
  return std::string(canonical);
}

bool is_ipv4(const std::string& text) {
  const WinsockUse winsock;
  IN_ADDR address{};
  return ::inet_pton(AF_INET, text.c_str(), &address) == 1;
}

std::expected<void, std::string> try_connect(bool ipv6, const std::string& host, std::uint16_t port,
                                             std::chrono::nanoseconds limit) {
  // Declared before the socket and so destroyed after it: closesocket still runs with Winsock
  // started.
  const WinsockUse winsock;
  if (winsock.error() != 0) return std::unexpected(system_text(winsock.error()));
  sockaddr_storage address{};
  int length = 0;
  if (ipv6) {
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
    v6->sin6_family = AF_INET6;
    v6->sin6_port = ::htons(port);
    ::inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr);
    length = sizeof(sockaddr_in6);
  } else {
    auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
    v4->sin_family = AF_INET;
    v4->sin_port = ::htons(port);
    ::inet_pton(AF_INET, host.c_str(), &v4->sin_addr);
    length = sizeof(sockaddr_in);
  }
  // Not inherited by the processes the host starts, as on POSIX.
  const Socket socket(
      ::WSASocketW(address.ss_family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT));
  if (socket.get() == INVALID_SOCKET) return std::unexpected(system_text(::WSAGetLastError()));
  u_long non_blocking = 1;
  // Without this, connect would block for the system's own timeout and `limit` would have no
  // effect.
  if (::ioctlsocket(socket.get(), FIONBIO, &non_blocking) != 0)
    return std::unexpected(system_text(::WSAGetLastError()));
  if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), length) == 0) return {};
  // WSAEWOULDBLOCK is Winsock's sign that the attempt is under way, where POSIX gives EINPROGRESS.
  if (const int error = ::WSAGetLastError(); error != WSAEWOULDBLOCK) return std::unexpected(system_text(error));
  // Winsock tells a connection that failed in the exception set, not the
  // write set.
  fd_set writable;
  fd_set failed;
  FD_ZERO(&writable);
  FD_ZERO(&failed);
  FD_SET(socket.get(), &writable);
  FD_SET(socket.get(), &failed);
  // Whole milliseconds, rounded up, as microseconds, and at least 1000, since a zero timeout would
  // make select return at once. 499.2 ms becomes 500000, so the timeval is 0 s and 500000 µs.
  const auto us = std::max<std::int64_t>(1000, std::chrono::ceil<std::chrono::milliseconds>(limit).count() * 1000);
  timeval timeout{static_cast<long>(us / 1'000'000), static_cast<long>(us % 1'000'000)};
  // Winsock ignores the first argument, so 0 will do.
  const int ready = ::select(0, nullptr, &writable, &failed, &timeout);
  if (ready == 0) return std::unexpected("connection timed out");
  int error = 0;
  if (ready == SOCKET_ERROR) {
    error = ::WSAGetLastError();
  } else {
    int size = sizeof error;
    ::getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &size);
    // A socket in the exception set has failed even when SO_ERROR reads 0; without a code set here
    // it would count as connected.
    if (error == 0 && FD_ISSET(socket.get(), &failed)) error = WSAECONNREFUSED;
  }
  if (error != 0) return std::unexpected(system_text(error));
  return {};
}

}  // namespace jelt_quor_gui::session::system
