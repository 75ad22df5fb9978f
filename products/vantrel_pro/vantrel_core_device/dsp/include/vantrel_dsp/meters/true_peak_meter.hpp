// Inter-sample peak estimate by 4x polyphase interpolation; the sample peak
// above 96 kHz.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>

namespace vantrel_pro_core_device::true_peak {

// The four 12-tap phases of the 48-tap 4x interpolation filter.
extern const std::array<std::array<float, 12>, 4> kInterpolationPhases;

class TruePeakMeter {
 public:
  static constexpr std::uint64_t kHistory = 11;
  static constexpr std::uint64_t kChunk = 64;

  // The interpolation's vectors: the widest the processor runs (AVX's where
  // it has them), or the 128 bits every x86-64 processor has. Both give the
  // same bits; the second is kept for tests.
  enum class Width : std::uint8_t { Widest, Bits128 };

  explicit TruePeakMeter(double sample_rate, Width width = Width::Widest) noexcept
      : sample_peak_mode_(sample_rate > 96000.0), width_(width) {}

  // Feeds one output sample.
  void push(float x) noexcept {
    if (sample_peak_mode_) {
      raise(std::fabs(x));
      return;
    }
    buffer_[kHistory + pending_] = x;
    if (++pending_ == kChunk) process();
  }

  // Consumes the pending samples.
  void process() noexcept;

  float peak() const noexcept { return peak_; }
  // Flushes, answers the peak since the last call and clears it.
  float take_peak() noexcept {
    process();
    const float p = peak_;
    peak_ = 0.0f;
    return p;
  }
  bool sample_peak_mode() const noexcept { return sample_peak_mode_; }

 private:
  // peak = max(peak, v); a NaN never replaces the peak, a NaN peak is replaced.
  void raise(float v) noexcept {
    if (v > peak_ || std::isnan(peak_)) {
      if (!std::isnan(v)) peak_ = v;
    }
  }

  std::uint64_t pending_ = 0;
  std::array<float, kHistory + kChunk> buffer_{};
  float peak_ = 0.0f;
  bool sample_peak_mode_;
  Width width_;
};

}  // namespace vantrel_pro_core_device::true_peak
