// What the URL probe asks of the system's sockets: reading address literals
// as the system does, and one connection attempt. One source per system
// (system_sockets_posix.cpp, system_sockets_windows.cpp). Any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

namespace jelt_quor_gui::session::system {

// The canonical text (RFC 5952: lower case, the longest run of zeros
// shortened) of the IPv6 address `text`; none when it is not one.
std::optional<std::string> canonical_ipv6(const std::string& text);

// Whether `text` is an IPv4 address in dotted-decimal form.
bool is_ipv4(const std::string& text);

// One TCP connection attempt to the address literal `host` (IPv6 when
// `ipv6`, as canonical_ipv6 or is_ipv4 accepted it) and `port` within
// `limit`; closed at once when it succeeds. The error is the system's text.
std::expected<void, std::string> try_connect(bool ipv6, const std::string& host, std::uint16_t port,
                                             std::chrono::nanoseconds limit);

}  // namespace jelt_quor_gui::session::system
