/*
 * Reads address literals with inet_pton and makes one TCP connection attempt whose wait is bounded
 * by poll, not by the system's own connect timeout. try_connect converts the host text again
 * without looking at the result, so it relies on canonical_ipv6 or is_ipv4 having accepted that
 * text first. No state is kept between calls.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "foundation/unique_fd.hpp"
#include "system_sockets.hpp"

namespace jelt_quor_gui::session::system {

std::optional<std::string> canonical_ipv6(const std::string& text) {
  in6_addr address{};
  if (::inet_pton(AF_INET6, text.c_str(), &address) != 1) return std::nullopt;
  // INET6_ADDRSTRLEN counts the terminating null, so the longest address fits. "0:0::1" comes back
  // as "::1".
  char canonical[INET6_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET6, &address, canonical, sizeof canonical);
  return std::string(canonical);
}

bool is_ipv4(const std::string& text) {
  in_addr address{};
  return ::inet_pton(AF_INET, text.c_str(), &address) == 1;
}

std::expected<void, std::string> try_connect(bool ipv6, const std::string& host, std::uint16_t port,
                                             std::chrono::nanoseconds limit) {
  // Large and aligned enough for either family; zeroed, so the IPv6 scope and flow fields stay 0.
  sockaddr_storage address{};
  socklen_t length = 0;
  if (ipv6) {
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    ::inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr);
    length = sizeof(sockaddr_in6);
  } else {
    auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    ::inet_pton(AF_INET, host.c_str(), &v4->sin_addr);
    length = sizeof(sockaddr_in);
  }
  // Non-blocking, so connect returns at once and the wait below can keep to `limit`.
  const foundation::UniqueFd fd(::socket(address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd) return std::unexpected(std::system_category().message(errno));
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), length) == 0) return {};
  // EINPROGRESS means the handshake is still running; any other error is final.
  if (errno != EINPROGRESS) return std::unexpected(std::system_category().message(errno));
  pollfd waiting{fd.get(), POLLOUT, 0};
  // Rounded up and at least 1, because poll takes whole milliseconds, returns at once on 0 and
  // waits without end on a negative value: 300 µs becomes 1 ms.
  const int timeout_ms =
      static_cast<int>(std::max<std::int64_t>(1, std::chrono::ceil<std::chrono::milliseconds>(limit).count()));
  const int ready = ::poll(&waiting, 1, timeout_ms);
  if (ready == 0) return std::unexpected("connection timed out");
  int error = 0;
  socklen_t size = sizeof error;
  // A ready socket only means the attempt has ended; SO_ERROR tells how, with 0 for connected.
  if (ready < 0)
    error = errno;
  else
    ::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &size);
  if (error != 0) return std::unexpected(std::system_category().message(error));
  return {};
}

}  // namespace jelt_quor_gui::session::system
