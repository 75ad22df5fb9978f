#include <array>

#include "orlenby_gui_bridge/transport.hpp"

namespace orlenby_gui_bridge::browser {

// Written here rather than taken from libuuid: uuid_generate_random falls back
// to a weaker generator without saying so, while the bridge's token comes from
// the system's random bytes or the bridge does not start.
std::expected<std::string, std::error_code> make_uuid_v4(const RandomSource& random) {
  std::array<std::uint8_t, 16> bytes{};
  if (!random) return std::unexpected(std::make_error_code(std::errc::function_not_supported));
  if (auto filled = random(bytes); !filled) return std::unexpected(filled.error());
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(kHex[bytes[i] >> 4]);
    out.push_back(kHex[bytes[i] & 0x0F]);
  }
  return out;
}

std::string redacted_url(std::string_view url) {
  constexpr std::string_view key = "token=";
  const auto at = url.find(key);
  if (at == std::string_view::npos) return std::string(url);
  const auto value_end = url.find('&', at + key.size());
  std::string out(url.substr(0, at + key.size()));
  out += "<redacted>";
  if (value_end != std::string_view::npos) out += url.substr(value_end);
  return out;
}

}  // namespace orlenby_gui_bridge::browser
