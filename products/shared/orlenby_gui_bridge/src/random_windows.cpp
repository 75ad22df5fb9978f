// bcrypt.h and winternl.h build on the types of windows.h.
#include <windows.h>

#include <bcrypt.h>
#include <winternl.h>

#include <algorithm>

#include "orlenby_gui_bridge/transport.hpp"

namespace orlenby_gui_bridge::browser {

// The system-preferred generator needs no algorithm handle; it takes at most
// a ULONG's worth of bytes a call.
std::expected<void, std::error_code> system_random(std::span<std::uint8_t> bytes) {
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    const ULONG chunk = static_cast<ULONG>(std::min<std::size_t>(bytes.size() - filled, 1u << 30));
    const NTSTATUS status = ::BCryptGenRandom(nullptr, bytes.data() + filled, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (!BCRYPT_SUCCESS(status))
      return std::unexpected(
          std::error_code(static_cast<int>(::RtlNtStatusToDosError(status)), std::system_category()));
    filled += chunk;
  }
  return {};
}

}  // namespace orlenby_gui_bridge::browser
