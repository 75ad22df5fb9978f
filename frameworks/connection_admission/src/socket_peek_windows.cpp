#include <winsock2.h>

#include <algorithm>
#include <climits>

#include "socket_peek.hpp"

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
