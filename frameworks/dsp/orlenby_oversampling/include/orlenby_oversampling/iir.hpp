// Minimum-phase 2x stages: two-branch polyphase all-pass half-band filters.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "orlenby_oversampling/cascade.hpp"

namespace orlenby_oversampling {

// Transition bandwidth (fraction of the stage's high rate) each supported order is designed
// with; no value for an unsupported order.
std::optional<double> iir_transition(std::uint32_t order);

// Reference frequency of the latency figure: 4 kHz at a 44.1 kHz base rate.
inline constexpr double kIirLatencyReference = 0.09070294784580499;

// `Order` all-pass coefficients split over two branches of Order / 2 first-order sections.
// State order per filter: M[0] branch 0, M[0] branch 1, ..., M[P] branch 1; the upsampler's
// filter first, then the downsampler's.
template <class T, std::size_t Order>
class IirHalfBandStage final : public HalfBandStage<T> {
  static_assert(Order == 6 || Order == 8 || Order == 10 || Order == 12);

 public:
  static constexpr std::size_t kPairs = Order / 2;
  static constexpr std::size_t kMemory = Order + 2;

  explicit IirHalfBandStage(Kernels kernels = Kernels::Simd);

  std::size_t state_len() const override { return 2 * kMemory; }
  double state_value(std::size_t index) const override;
  void set_state_value(std::size_t index, double value) override;
  void upsample(std::span<const T> input, std::span<T> output) override;
  void downsample(std::span<const T> input, std::span<T> output) override;
  bool downsamples_in_place() const override { return true; }
  bool runs_with_next(const HalfBandStage<T>& next) const override;
  bool upsample_with_next(HalfBandStage<T>& next, std::span<const T> input, std::span<T> output) override;
  bool downsample_with_previous(HalfBandStage<T>& previous, std::span<const T> input, std::span<T> output) override;
  bool upsampler_matches(const HalfBandStage<T>& other) const override;
  bool copy_upsampler_to(HalfBandStage<T>& other) const override;
  bool upsample_beside(HalfBandStage<T>& other, std::span<const T> input, std::span<T> output,
                       std::span<const T> other_input, std::span<T> other_output) override;
  bool downsample_beside(HalfBandStage<T>& other, std::span<const T> input, std::span<T> output,
                         std::span<const T> other_input, std::span<T> other_output) override;
  void reset() override;
  double latency(std::uint32_t factor) const override;
  bool state_is_finite() const override;

  // The f64 design both filters were built from, and its working copy in T.
  const std::vector<double>& designed() const { return up_.designed; }
  const std::array<T, Order>& coefficients() const { return up_.coefficients; }

 private:
  struct Section {
    Section();
    const std::vector<double>& designed;  // the order's design, shared by every stage
    alignas(16) std::array<T, Order> coefficients{};
    alignas(16) std::array<T, kMemory> memory{};
  };

  T& state_slot(std::size_t index);
  // `other` as a stage of this kind with vector kernels, where this one has them too; else null.
  IirHalfBandStage* beside(HalfBandStage<T>& other);

  Section up_;
  Section down_;
  Kernels kernels_;
};

// A stage of a supported order (6, 8, 10, 12); null for any other.
template <class T>
std::unique_ptr<HalfBandStage<T>> make_iir_stage(std::uint32_t order, Kernels kernels = Kernels::Simd);

// `count` independent stages of one order; no list for an unsupported order (even for count 0).
template <class T>
std::optional<StageList<T>> iir_stages(std::uint32_t order, std::size_t count, Kernels kernels = Kernels::Simd);

}  // namespace orlenby_oversampling
