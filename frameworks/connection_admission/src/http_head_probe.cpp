#include "connection_admission/http_head_probe.hpp"

#include <algorithm>
#include <array>
#include <string>

#include "system_socket.hpp"

namespace connection_admission {

PeerProgress http_head_progress(SocketHandle socket, std::string_view buffered) {
  constexpr std::string_view kHeadEnd = "\r\n\r\n";
  if (buffered.find(kHeadEnd) != std::string_view::npos) return PeerProgress::Request;
  // A head is at most a few kilobytes; the last bytes read may start the blank line.
  std::array<char, 16 * 1024> waiting;
  const std::size_t got = detail::peek_waiting(socket, waiting);
  if (got == 0) return buffered.empty() ? PeerProgress::Nothing : PeerProgress::Part;
  std::string joined(buffered.substr(buffered.size() - std::min<std::size_t>(buffered.size(), kHeadEnd.size() - 1)));
  joined.append(waiting.data(), got);
  return joined.find(kHeadEnd) != std::string::npos ? PeerProgress::Request : PeerProgress::Part;
}

}  // namespace connection_admission
