// Winsock's header comes before the rest of Win32's.
#include <winsock2.h>

#include <windows.h>

#include <algorithm>
#include <climits>

#include "connection_admission/server_socket.hpp"
#include "system_socket.hpp"

namespace connection_admission::detail {

// Winsock has no MSG_DONTWAIT: a peek asks only for what already waits,
// which even a blocking socket hands over at once.
std::size_t peek_waiting(SocketHandle socket, std::span<char> into) noexcept {
  const auto handle = static_cast<SOCKET>(socket);
  u_long waiting = 0;
  if (::ioctlsocket(handle, FIONREAD, &waiting) != 0 || waiting == 0) return 0;
  const std::size_t wanted = std::min<std::size_t>({waiting, into.size(), INT_MAX});
  const int got = ::recv(handle, into.data(), static_cast<int>(wanted), MSG_PEEK);
  return got > 0 ? static_cast<std::size_t>(got) : 0;
}

}  // namespace connection_admission::detail

namespace connection_admission {

std::error_code claim_port_alone(SocketHandle socket) noexcept {
  const BOOL exclusive = TRUE;
  if (::setsockopt(static_cast<SOCKET>(socket), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
                   reinterpret_cast<const char*>(&exclusive), sizeof exclusive) != 0)
    return {::WSAGetLastError(), std::system_category()};
  return {};
}

std::error_code keep_from_children(SocketHandle socket) noexcept {
  if (!::SetHandleInformation(reinterpret_cast<HANDLE>(socket), HANDLE_FLAG_INHERIT, 0))
    return {static_cast<int>(::GetLastError()), std::system_category()};
  return {};
}

}  // namespace connection_admission
