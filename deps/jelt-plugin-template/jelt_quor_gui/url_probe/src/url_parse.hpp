// The part of a URL the reachability probe needs: the scheme, and for the
// special schemes (http, https, ws, wss, ftp) the host and the port. Errors
// are the short texts the fallback page shows after "URL parse failed: ".
// Any thread; pure.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace jelt_quor_gui::session {

struct ParsedUrl {
  std::string scheme;
  enum class HostKind { Domain, Ipv4, Ipv6 } host_kind = HostKind::Domain;
  std::string host;  // lower-cased domain, dotted IPv4 or the IPv6 text without brackets
  std::optional<std::uint16_t> port;
};

std::expected<ParsedUrl, std::string> parse_url(std::string_view url);

}  // namespace jelt_quor_gui::session
