/*
 * Looks at waiting bytes and keeps sockets from child processes through POSIX calls.
 */
#include <fcntl.h>
#include <sys/socket.h>

#include <cerrno>

#include "connection_admission/server_socket.hpp"
#include "system_socket.hpp"

namespace connection_admission::detail {

std::size_t peek_waiting(SocketHandle socket, std::span<char> into) noexcept {
  // MSG_PEEK leaves the bytes for the server's own read, and MSG_DONTWAIT returns at once even on
  // a blocking socket.
  const ssize_t got = ::recv(static_cast<int>(socket), into.data(), into.size(), MSG_PEEK | MSG_DONTWAIT);
  // An error (-1) and a closed peer (0) both give 0.
  return got > 0 ? static_cast<std::size_t>(got) : 0;
}

}  // namespace connection_admission::detail

namespace connection_admission {

// A listening socket's port is its own here already.
std::error_code claim_port_alone(SocketHandle) noexcept { return {}; }

std::error_code keep_from_children(SocketHandle socket) noexcept {
  const int fd = static_cast<int>(socket);
  // The flags are read first so that setting FD_CLOEXEC keeps the others.
  const int flags = ::fcntl(fd, F_GETFD);
  if (flags < 0 || ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC) != 0) return {errno, std::generic_category()};
  return {};
}

}  // namespace connection_admission
