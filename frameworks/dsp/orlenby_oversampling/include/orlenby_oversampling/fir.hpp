// Linear-phase 2x stages: a full polyphase FIR of any odd length and folded half-band FIRs.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "orlenby_oversampling/cascade.hpp"

namespace orlenby_oversampling {

template <class T>
struct FirKernels;

// One filter branch's memory: its `history_len` past input samples, oldest first. A call
// filters in a window on its own stack: the history followed by a working area of one block,
// so history and new samples are contiguous.
template <class T>
struct SampleHistory {
  static constexpr std::size_t kBlock = 128;
  // The longest history a branch may have: 128 samples (a polyphase stage of up to 257 taps).
  static constexpr std::size_t kMaxLength = 128;

  explicit SampleHistory(std::size_t history_len);

  bool is_finite() const;

  std::vector<T> samples;
  std::size_t history_len;
};

// Taps stored once per vector lane (2 f64 or 4 f32 copies) for broadcast-free loads.
template <class T>
struct LaneTaps {
  static constexpr std::size_t kLanes = 16 / sizeof(T);
  explicit LaneTaps(const std::vector<T>& taps);
  const T* lane(std::size_t t) const { return wide.data() + t * kLanes; }
  std::vector<T> wide;
};

// The taps of one polyphase filter, split by parity and scaled, plain and per lane. Immutable:
// every stage built from the same coefficients and scale shares one (polyphase_taps).
template <class T>
struct PolyphaseTaps {
  PolyphaseTaps(std::span<const double> coefficients, double scale);
  std::vector<T> even;
  std::vector<T> odd;
  LaneTaps<T> even_lanes;
  LaneTaps<T> odd_lanes;
};

// The taps for `coefficients` times `scale`: made by the first caller, shared with every later
// one while any holder keeps them. Any thread; callers wait for one another.
template <class T>
std::shared_ptr<const PolyphaseTaps<T>> polyphase_taps(std::span<const double> coefficients, double scale);

template <class T>
class PolyphaseFirStage final : public HalfBandStage<T> {
 public:
  // Both lists must have an odd number of taps; the upsampling list is doubled for unity gain.
  PolyphaseFirStage(std::span<const double> up, std::span<const double> down, Kernels kernels = Kernels::Simd);

  std::size_t state_len() const override;
  double state_value(std::size_t index) const override;
  void set_state_value(std::size_t index, double value) override;
  void upsample(std::span<const T> input, std::span<T> output) override;
  void downsample(std::span<const T> input, std::span<T> output) override;
  void reset() override;
  double latency(std::uint32_t factor) const override;
  bool state_is_finite() const override;

 private:
  struct Upsampler {
    explicit Upsampler(std::span<const double> coefficients);
    SampleHistory<T> history;
    std::shared_ptr<const PolyphaseTaps<T>> taps;
    std::size_t tap_count;
  };
  struct Downsampler {
    explicit Downsampler(std::span<const double> coefficients);
    SampleHistory<T> even_history;
    SampleHistory<T> odd_history;
    std::shared_ptr<const PolyphaseTaps<T>> taps;
    std::size_t tap_count;
  };

  T& state_slot(std::size_t index);

  Upsampler upsampler_;
  Downsampler downsampler_;
  Kernels kernels_;
  const FirKernels<T>* vector_;  // null for the scalar kernels
};

// Folded symmetric half-band FIR of 4N - 1 taps given as its N side coefficients c_0 (outermost)
// to c_{N-1}; the centre tap is built in. N is 4, 6 or 12.
template <class T, std::size_t N>
class HalfBandFirStage final : public HalfBandStage<T> {
  static_assert(N == 4 || N == 6 || N == 12);

 public:
  explicit HalfBandFirStage(std::span<const double, N> coefficients, Kernels kernels = Kernels::Simd);

  std::size_t state_len() const override;
  double state_value(std::size_t index) const override;
  void set_state_value(std::size_t index, double value) override;
  void upsample(std::span<const T> input, std::span<T> output) override;
  void downsample(std::span<const T> input, std::span<T> output) override;
  void reset() override;
  double latency(std::uint32_t factor) const override;
  bool state_is_finite() const override;

  const std::array<T, N>& coefficients() const { return coefficients_; }

 private:
  T& state_slot(std::size_t index);

  SampleHistory<T> up_history_{2 * N - 1};
  SampleHistory<T> down_even_history_{2 * N - 1};
  SampleHistory<T> down_odd_history_{N};
  std::array<T, N> coefficients_{};
  Kernels kernels_;
  const FirKernels<T>* vector_;  // null for the scalar kernels
};

template <class T>
std::unique_ptr<HalfBandStage<T>> make_polyphase_fir_stage(std::span<const double> up, std::span<const double> down,
                                                           Kernels kernels = Kernels::Simd);

// A half-band stage from 4, 6 or 12 coefficients; any other count stops the program.
template <class T>
std::unique_ptr<HalfBandStage<T>> make_halfband_fir_stage(std::span<const double> coefficients,
                                                          Kernels kernels = Kernels::Simd);

}  // namespace orlenby_oversampling
