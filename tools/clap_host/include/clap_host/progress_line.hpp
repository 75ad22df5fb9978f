// The progress of a render on a terminal, one line redrawn in place:
// "rendering: 42 % at 3.1x real time, 12 s left".
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "clap_host/stderr_relay.hpp"

namespace clap_host_tool {

// "rendering: P % at Sx real time, T left" for `done` of `total` frames at
// `sample_rate`, of which `measured` were rendered in the last `elapsed`
// seconds. A total of 0 is not known: "rendering: T at Sx real time", T the
// time rendered.
std::string format_progress(std::uint64_t done, std::uint64_t total, double sample_rate, double elapsed,
                            std::uint64_t measured);

// Thread: the rendering thread only. Ownership: the caller of render().
class ProgressLine {
 public:
  // Draws as the status line of `filter`, whose standard error is a terminal:
  // the filter, the one writer of the terminal, keeps every other line off it.
  explicit ProgressLine(StderrRelay& filter) : filter_(filter) {}
  // Erases the line, so what follows starts on a clean one.
  ~ProgressLine();
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  // Draws kRedrawPeriod after the first block, then at most that often.
  void update(std::uint64_t done, std::uint64_t total, double sample_rate);
  // Erases the line drawn, so that what is written to the real standard
  // error next starts on a clean line; it is drawn no more.
  void erase();

  static constexpr auto kRedrawPeriod = std::chrono::milliseconds(250);

 private:
  using Clock = std::chrono::steady_clock;

  StderrRelay& filter_;
  std::optional<Clock::time_point> started_;  // at the first block
  std::uint64_t started_done_ = 0;
  Clock::time_point drawn_at_{};
  bool drawn_ = false;
  bool erased_ = false;
};

}  // namespace clap_host_tool
