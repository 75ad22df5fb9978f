// Keeping a loopback server's connections within a bound when anyone may
// connect: beyond the bound, the connections whose peers got least far give
// way, so whoever floods the port pushes out only their own, and a peer whose
// request has come is the last to go. Any thread; the caller owns what it passes.
#pragma once

#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace foundation {

// How far the peer of a connection got, in the order connections give way.
enum class PeerProgress {
  Stalled,    // its answer has waited too long for the peer to read it
  Nothing,    // sent nothing of its current request (an idle connection too)
  Part,       // sent part of its request
  Answering,  // its answer is being written and read
  Request,    // sent a whole request, not answered yet
};

// Which of `entries` (oldest first) to close to keep `limit` of them: the
// oldest of those whose peers got least far (`progress_of(entry)`), then the
// next oldest, and so on. One flag for each entry, in the same order.
template <typename Range, typename ProgressOf>
std::vector<bool> over_limit(const Range& entries, std::size_t limit, ProgressOf progress_of) {
  std::vector<PeerProgress> progress;
  for (const auto& entry : entries) progress.push_back(progress_of(entry));
  std::vector<bool> close(progress.size(), false);
  std::size_t excess = progress.size() > limit ? progress.size() - limit : 0;
  for (const PeerProgress least : {PeerProgress::Stalled, PeerProgress::Nothing, PeerProgress::Part,
                                   PeerProgress::Answering, PeerProgress::Request}) {
    for (std::size_t i = 0; i < progress.size() && excess > 0; ++i) {
      if (progress[i] != least) continue;
      close[i] = true;
      --excess;
    }
  }
  return close;
}

// How far the peer on the socket `fd` got with an HTTP request head: the
// bytes already read (`buffered`) and those waiting in the socket, looked at
// without taking them. Request once the head's blank line has come.
inline PeerProgress http_head_progress(int fd, std::string_view buffered) {
  constexpr std::string_view kHeadEnd = "\r\n\r\n";
  if (buffered.find(kHeadEnd) != std::string_view::npos) return PeerProgress::Request;
  // A head is at most a few kilobytes; the last bytes read may start the blank line.
  std::array<char, 16 * 1024> waiting;
  const ssize_t got = ::recv(fd, waiting.data(), waiting.size(), MSG_PEEK | MSG_DONTWAIT);
  if (got <= 0) return buffered.empty() ? PeerProgress::Nothing : PeerProgress::Part;
  std::string joined(buffered.substr(buffered.size() - std::min<std::size_t>(buffered.size(), kHeadEnd.size() - 1)));
  joined.append(waiting.data(), static_cast<std::size_t>(got));
  return joined.find(kHeadEnd) != std::string::npos ? PeerProgress::Request : PeerProgress::Part;
}

}  // namespace foundation
