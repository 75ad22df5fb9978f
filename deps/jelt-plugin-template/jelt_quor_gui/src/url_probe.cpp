/*
 * Checks quickly whether a local server answers before a web view is pointed at its URL. The URL
 * is parsed into one or two numeric loopback or literal addresses, which are tried in turn with
 * non-blocking connects under one shared time budget. The first connection that succeeds ends the
 * probe, while failures are collected into one message. URLs that are not http or https, and
 * domains other than localhost, pass without any connection.
 */
#include "jelt_quor_gui/url_probe.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <expected>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "foundation/seams.hpp"
#include "foundation/unique_fd.hpp"
#include "url_parse.hpp"

namespace jelt_quor_gui::session {
namespace {

struct Candidate {
  // Large enough for either address family and zero-filled, so fields that are not set below stay
  // 0.
  sockaddr_storage address{};
  socklen_t length = 0;
  std::string text;  // "127.0.0.1:5173" or "[::1]:5173"
};

Candidate ipv4_candidate(const std::string& host, std::uint16_t port) {
  Candidate c;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&c.address);
  v4->sin_family = AF_INET;
  v4->sin_port = htons(port);
  // Accepts numeric addresses only and does no name lookup, so it cannot block on DNS.
  inet_pton(AF_INET, host.c_str(), &v4->sin_addr);
  c.length = sizeof(sockaddr_in);
  c.text = fmt::format("{}:{}", host, port);
  return c;
}

Candidate ipv6_candidate(const std::string& host, std::uint16_t port) {
  Candidate c;
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&c.address);
  v6->sin6_family = AF_INET6;
  v6->sin6_port = htons(port);
  inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr);
  c.length = sizeof(sockaddr_in6);
  c.text = fmt::format("[{}]:{}", host, port);
  return c;
}

// One TCP connection attempt within `limit`; closed at once when it succeeds.
std::expected<void, std::string> try_connect(const Candidate& candidate, std::chrono::nanoseconds limit) {
  // Non-blocking, so that connect returns at once and poll can enforce the limit. The descriptor
  // is closed on each return path by its owner.
  const foundation::UniqueFd fd(::socket(candidate.address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd) return std::unexpected(std::system_category().message(errno));
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&candidate.address), candidate.length) == 0) return {};
  if (errno != EINPROGRESS) return std::unexpected(std::system_category().message(errno));
  pollfd waiting{fd.get(), POLLOUT, 0};
  // Rounded up and kept at 1 or more: 0.4 ms left becomes 1 ms. A 0 would make poll return
  // immediately, and a negative value would wait without limit.
  const int timeout_ms =
      static_cast<int>(std::max<std::int64_t>(1, std::chrono::ceil<std::chrono::milliseconds>(limit).count()));
  const int ready = ::poll(&waiting, 1, timeout_ms);
  if (ready == 0) return std::unexpected("connection timed out");
  // A refused connection also makes the socket ready, so readiness alone is no success; SO_ERROR
  // holds the real outcome.
  int error = 0;
  socklen_t size = sizeof error;
  if (ready < 0)
    error = errno;
  else
    ::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &size);
  if (error != 0) return std::unexpected(std::system_category().message(error));
  return {};
}

}  // namespace

ProbeOutcome probe_url(std::string_view url) {
  auto parsed = parse_url(url);
  if (!parsed) return {false, std::string(url), "URL parse failed: " + parsed.error()};
  if (parsed->scheme != "http" && parsed->scheme != "https") return {};
  // Without an explicit port, http uses 80 and https 443.
  const std::uint16_t port = parsed->port.value_or(parsed->scheme == "http" ? 80 : 443);
  std::vector<Candidate> candidates;
  std::string target;
  switch (parsed->host_kind) {
    case ParsedUrl::HostKind::Domain:
      if (parsed->host != "localhost") return {};
      // A local server may listen on just one family, so both loopback addresses are tried, IPv4
      // first.
      candidates = {ipv4_candidate("127.0.0.1", port), ipv6_candidate("::1", port)};
      target = fmt::format("localhost:{}", port);
      break;
    case ParsedUrl::HostKind::Ipv4:
      candidates = {ipv4_candidate(parsed->host, port)};
      target = candidates[0].text;
      break;
    case ParsedUrl::HostKind::Ipv6:
      candidates = {ipv6_candidate(parsed->host, port)};
      target = candidates[0].text;
      break;
  }
  const auto start = foundation::monotonic_now();
  std::vector<std::string> failures;
  for (const auto& candidate : candidates) {
    // The budget covers all candidates together: the second gets what the first left over, and
    // none starts once it is used up.
    const auto elapsed = foundation::monotonic_now() - start;
    if (elapsed >= kProbeBudget) {
      failures.push_back(candidate.text + ": probe timeout elapsed");
      break;
    }
    auto connected = try_connect(candidate, kProbeBudget - elapsed);
    if (connected) return {};
    failures.push_back(candidate.text + ": " + connected.error());
  }
  std::string error;
  for (std::size_t i = 0; i < failures.size(); ++i) error += (i ? "; " : "") + failures[i];
  return {false, target, error};
}

}  // namespace jelt_quor_gui::session
