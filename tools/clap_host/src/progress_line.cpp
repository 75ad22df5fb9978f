#include "clap_host/progress_line.hpp"

#include <cmath>

#include <fmt/format.h>

namespace clap_host_tool {

namespace {

std::string duration_text(double seconds) {
  const auto whole = static_cast<long long>(std::ceil(seconds));
  if (whole < 60) return fmt::format("{} s", whole);
  if (whole < 3600) return fmt::format("{} min {:02} s", whole / 60, whole % 60);
  return fmt::format("{} h {:02} min", whole / 3600, (whole % 3600) / 60);
}

}  // namespace

std::string format_progress(std::uint64_t done, std::uint64_t total, double sample_rate, double elapsed,
                            std::uint64_t measured) {
  // A stream's length is not known: how much of it is done instead.
  std::string text =
      total == 0 && sample_rate > 0.0
          ? fmt::format("rendering: {}", duration_text(static_cast<double>(done) / sample_rate))
          : fmt::format("rendering: {} %",
                        static_cast<int>(std::floor(
                            total == 0 ? 100.0 : 100.0 * static_cast<double>(done) / static_cast<double>(total))));
  if (measured == 0 || !(elapsed > 0.0) || !(sample_rate > 0.0)) return text;
  const double speed = static_cast<double>(measured) / sample_rate / elapsed;  // audio seconds per second
  const int decimals = speed < 10.0 ? 1 : 0;
  if (total == 0) return text + fmt::format(" at {:.{}f}x real time", speed, decimals);
  const double left = static_cast<double>(total - done) / sample_rate / speed;
  return text + fmt::format(" at {:.{}f}x real time, {} left", speed, decimals, duration_text(left));
}

void ProgressLine::update(std::uint64_t done, std::uint64_t total, double sample_rate) {
  if (erased_) return;
  const auto now = Clock::now();
  // The clock starts at the first block: loading the file and the plug-in
  // before it is no rendering speed.
  if (!started_) {
    started_ = now;
    started_done_ = done;
    return;
  }
  // The first line waits a period too: a short render shows none, and the
  // speed is measured over more than the first, slower blocks.
  if (now - (drawn_ ? drawn_at_ : *started_) < kRedrawPeriod) return;
  drawn_ = true;
  drawn_at_ = now;
  const double elapsed = std::chrono::duration<double>(now - *started_).count();
  filter_.show_status(format_progress(done, total, sample_rate, elapsed, done - started_done_));
}

void ProgressLine::erase() {
  if (drawn_ && !erased_) filter_.clear_status();
  erased_ = true;
}

ProgressLine::~ProgressLine() { erase(); }

}  // namespace clap_host_tool
