// Keeping a loopback server's connections within a bound when anyone may
// connect, as the page server and the browser bridge both do: beyond the
// bound, the connections whose peers got least far give way, so whoever
// floods the port pushes out only their own, and a peer whose request has
// come is the last to go; refusals are told once per window, with their
// count; a server out of descriptors makes room as it would over its bound.
// Any thread; the caller owns what it passes and each object it makes.
#pragma once

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <numeric>
#include <optional>
#include <vector>

namespace connection_admission {

// The system's handle of a socket: a descriptor on POSIX, a SOCKET on
// Windows; either fits.
using SocketHandle = std::uintptr_t;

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

// Whether an accept failed for want of descriptors (EMFILE, ENFILE): the
// process's or the system's. `value` is the failure's errno value.
bool out_of_descriptors(int value) noexcept;

// How many of `open` connections to keep when an accept ran out of
// descriptors before the bound: a quarter of them (at least one) make room.
constexpr std::size_t kept_when_out_of_descriptors(std::size_t open) noexcept {
  return open - std::min(open, std::max<std::size_t>(1, open / 4));
}

// Refusals of `Kinds` kinds, told once per window: the first refusal after
// a report opens a window, and what the window counted is told once it has
// passed (or when the server closes).
template <std::size_t Kinds>
class RefusalTally {
 public:
  using Clock = std::chrono::steady_clock;

  struct Report {
    std::array<std::size_t, Kinds> counts{};
    std::size_t total = 0;
    std::chrono::duration<double> elapsed{};  // since the window opened
  };

  // Counts a refusal of `kind`; `now()` is read only for the first of a
  // window, which opens it. True for that first one.
  template <typename Now>
  bool count(std::size_t kind, Now&& now) {
    const bool opens = total() == 0;
    if (opens) since_ = now();
    ++counts_[kind];
    return opens;
  }

  std::size_t total() const noexcept { return std::accumulate(counts_.begin(), counts_.end(), std::size_t{0}); }
  // Whether refusals were counted and their window has lasted `window` by `now`.
  bool due(Clock::time_point now, Clock::duration window) const noexcept {
    return total() != 0 && now - since_ >= window;
  }
  // What was counted, and a new tally begins; none when nothing was.
  std::optional<Report> take(Clock::time_point now) {
    if (total() == 0) return std::nullopt;
    Report report{counts_, total(), now - since_};
    counts_ = {};
    return report;
  }

 private:
  std::array<std::size_t, Kinds> counts_{};
  Clock::time_point since_{};
};

}  // namespace connection_admission
