/*
 * Turns a URL into one or two address candidates and tries them in order until one connects. A
 * parse error, or the failure of all candidates, gives an outcome that blocks loading and says
 * why. Other schemes and other domain names return the default outcome, which loads, before a
 * socket is opened.
 */
#include "jelt_quor_gui/url_probe.hpp"

#include <algorithm>
#include <cstdint>
#include <vector>

#include <fmt/format.h>

#include "foundation/seams.hpp"
#include "system_sockets.hpp"
#include "url_parse.hpp"

namespace jelt_quor_gui::session {
namespace {

struct Candidate {
  bool ipv6 = false;
  std::string host;
  std::uint16_t port = 0;
  std::string text;  // "127.0.0.1:5173" or "[::1]:5173"
};

Candidate ipv4_candidate(const std::string& host, std::uint16_t port) {
  return {false, host, port, fmt::format("{}:{}", host, port)};
}

Candidate ipv6_candidate(const std::string& host, std::uint16_t port) {
  // The brackets keep the address's colons apart from the one before the port.
  return {true, host, port, fmt::format("[{}]:{}", host, port)};
}

}  // namespace

ProbeOutcome probe_url(std::string_view url) {
  auto parsed = parse_url(url);
  // No host is known at this point, so the whole URL stands as the target.
  if (!parsed) return {false, std::string(url), "URL parse failed: " + parsed.error()};
  if (parsed->scheme != "http" && parsed->scheme != "https") return {};
  const std::uint16_t port = parsed->port.value_or(parsed->scheme == "http" ? 80 : 443);
  std::vector<Candidate> candidates;
  std::string target;
  switch (parsed->host_kind) {
    case ParsedUrl::HostKind::Domain:
      if (parsed->host != "localhost") return {};
      // localhost is not resolved by name; both loopback addresses are listed, so a server bound
      // to just one of them is still found.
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
    const auto elapsed = foundation::monotonic_now() - start;
    // Also keeps the limit passed to try_connect above zero.
    if (elapsed >= kProbeBudget) {
      failures.push_back(candidate.text + ": probe timeout elapsed");
      break;
    }
    auto connected = system::try_connect(candidate.ipv6, candidate.host, candidate.port, kProbeBudget - elapsed);
    if (connected) return {};
    failures.push_back(candidate.text + ": " + connected.error());
  }
  std::string error;
  for (std::size_t i = 0; i < failures.size(); ++i) error += (i ? "; " : "") + failures[i];
  return {false, target, error};
}

}  // namespace jelt_quor_gui::session
