/*
 * Fills a span with random bytes from getrandom, looping because a call may deliver fewer bytes
 * than asked or be interrupted by a signal; an empty span succeeds at once.
 */
#include <sys/random.h>

#include <cerrno>

#include "orlenby_gui_bridge/transport.hpp"

namespace orlenby_gui_bridge::browser {

std::expected<void, std::error_code> system_random(std::span<std::uint8_t> bytes) {
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    const ssize_t n = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(std::error_code(errno, std::generic_category()));
    }
    filled += static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace orlenby_gui_bridge::browser
