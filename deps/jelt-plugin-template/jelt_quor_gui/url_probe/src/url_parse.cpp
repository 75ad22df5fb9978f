/*
 * Cuts a URL from left to right into scheme, authority, host and port, returning the first error
 * it meets. For the special schemes the user info is dropped, and path, query and fragment are cut
 * off unchecked. The system's own address parser decides whether a host is a literal, so a host
 * accepted here as one can be handed to try_connect.
 */
#include "url_parse.hpp"

#include <cctype>

#include "system_sockets.hpp"

namespace jelt_quor_gui::session {
namespace {

bool is_special(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp";
}

}  // namespace

std::expected<ParsedUrl, std::string> parse_url(std::string_view url) {
  const auto colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::unexpected("relative URL without a base");
  ParsedUrl parsed;
  for (char c : url.substr(0, colon)) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') {
      return std::unexpected("relative URL without a base");
    }
    parsed.scheme += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  // The colon check above guarantees at least one character here. "1http" passes the loop and is
  // refused on this line.
  if (!std::isalpha(static_cast<unsigned char>(parsed.scheme[0])))
    return std::unexpected("relative URL without a base");
  // Other schemes come back with an empty host and no port, which callers must expect.
  if (!is_special(parsed.scheme)) return parsed;
  std::string_view rest = url.substr(colon + 1);
  while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
  const auto end = rest.find_first_of("/\\?#");
  std::string_view authority = rest.substr(0, end);
  // The last '@' ends the user info, so "u:p@h" leaves "h" even when the password holds another
  // '@'.
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string_view host = authority;
  std::string_view port;
  // Brackets are handled first, because the colons inside an IPv6 address would otherwise be taken
  // for the port separator.
  if (!authority.empty() && authority.front() == '[') {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return std::unexpected("invalid IPv6 address");
    host = authority.substr(1, close - 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::unexpected("invalid port number");
      port = after.substr(1);
    }
    auto canonical = system::canonical_ipv6(std::string(host));
    if (!canonical) return std::unexpected("invalid IPv6 address");
    parsed.host_kind = ParsedUrl::HostKind::Ipv6;
    parsed.host = std::move(*canonical);
  } else {
    if (const auto sep = authority.rfind(':'); sep != std::string_view::npos) {
      host = authority.substr(0, sep);
      port = authority.substr(sep + 1);
    }
    // "u@:80" gets here with nothing before the colon and is refused.
    if (host.empty()) return std::unexpected("empty host");
    for (char c : host) parsed.host += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (system::is_ipv4(parsed.host)) parsed.host_kind = ParsedUrl::HostKind::Ipv4;
  }
  // A missing port and an empty one, as in "h:", both leave `port` unset, so the caller picks the
  // default.
  if (!port.empty()) {
    unsigned value = 0;
    for (char c : port) {
      if (!std::isdigit(static_cast<unsigned char>(c))) return std::unexpected("invalid port number");
      value = value * 10 + static_cast<unsigned>(c - '0');
      // Checked after every digit, so `value` never passes 65535 * 10 + 9 = 655359 and a long run
      // of digits can't overflow it.
      if (value > 65535) return std::unexpected("invalid port number");
    }
    parsed.port = static_cast<std::uint16_t>(value);
  }
  return parsed;
}

}  // namespace jelt_quor_gui::session
