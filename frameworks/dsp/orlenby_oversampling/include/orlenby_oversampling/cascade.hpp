// The 2x half-band stage interface and the ping-pong cascade that runs stage lists.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace orlenby_oversampling {

// Which arithmetic path a stage uses. All give bit-identical results. `Simd` takes the widest
// vectors the processor runs (AVX's 256 bits for the FIR stages where it has them), `Simd128`
// the 128-bit vectors every x86-64 processor has; `Scalar` is the plain reference version. The
// last two are kept for tests and benchmarks.
enum class Kernels : std::uint8_t { Simd, Scalar, Simd128 };

// One 2x stage: an interpolating filter and, with its own memory, a decimating filter.
template <class T>
class HalfBandStage {
 public:
  virtual ~HalfBandStage() = default;

  // Number of state values (both filters together); constant for a stage type.
  virtual std::size_t state_len() const = 0;
  // State value at `index` (< state_len), widened to f64. Upsampler's values come first.
  virtual double state_value(std::size_t index) const = 0;
  // Stores `value`, narrowed to T, at `index` (< state_len).
  virtual void set_state_value(std::size_t index, double value) = 0;
  // Each input sample yields two output samples; output must hold at least 2 * input.size().
  virtual void upsample(std::span<const T> input, std::span<T> output) = 0;
  // Each input pair yields one output sample; input must hold at least 2 * output.size().
  // Where downsamples_in_place(), output may start where input does (sample j
  // is written after input 2j + 1 is read), here and in downsample_beside().
  virtual void downsample(std::span<const T> input, std::span<T> output) = 0;
  virtual bool downsamples_in_place() const { return false; }
  // True where this stage and `next` run together in upsample_with_next.
  virtual bool runs_with_next(const HalfBandStage<T>& next) const { return false; }
  // This stage's upsampler and then `next`'s in one pass: input.size() samples
  // yield four times as many, as upsample() through both would give them;
  // output and input do not overlap. False, with nothing done, where the two
  // cannot run together (runs_with_next).
  virtual bool upsample_with_next(HalfBandStage<T>& next, std::span<const T> input, std::span<T> output) {
    return false;
  }
  // This stage's downsampler and then `previous`'s in one pass: output.size()
  // samples from four times as many, as downsample() through both would give
  // them; output may start where input does (sample j is written after input
  // 4j + 3 is read). False, with nothing done, where the two cannot run together.
  virtual bool downsample_with_previous(HalfBandStage<T>& previous, std::span<const T> input, std::span<T> output) {
    return false;
  }
  // This stage's upsampler on `input` and `other`'s on `other_input` in one
  // pass: the two recurrences are independent, so their steps overlap. Each
  // output is what upsample() of its stage gives; both inputs yield the same
  // count. False, with nothing done, where the two cannot run together.
  virtual bool upsample_beside(HalfBandStage<T>& other, std::span<const T> input, std::span<T> output,
                               std::span<const T> other_input, std::span<T> other_output) {
    return false;
  }
  // True where `other` is a stage of this kind and precision whose
  // upsampler holds the same memory, bit for bit: the two upsamplers then
  // give the same bits from the same input.
  virtual bool upsampler_matches(const HalfBandStage<T>& other) const { return false; }
  // This stage's upsampler memory into `other`'s, where upsampler_matches
  // could hold for the two; false, with nothing done, elsewhere.
  virtual bool copy_upsampler_to(HalfBandStage<T>& other) const { return false; }
  // The downsamplers likewise: each output is what downsample() gives.
  virtual bool downsample_beside(HalfBandStage<T>& other, std::span<const T> input, std::span<T> output,
                                 std::span<const T> other_input, std::span<T> other_output) {
    return false;
  }
  // Zeroes every filter memory; coefficients stay.
  virtual void reset() = 0;
  // Delay of the up-and-down pair in base-rate samples when the high side runs at
  // `factor` times the base rate.
  virtual double latency(std::uint32_t factor) const = 0;

  // True while every state value is finite. Cheap enough to call once per block.
  virtual bool state_is_finite() const = 0;
};

// The stages of one cascade, first to last. A stage may sit in several lists
// (the lists of one channel that never run at the same time), so the lists
// share it; the caller keeps its lists and their stages to one thread.
template <class T>
using StageList = std::vector<std::shared_ptr<HalfBandStage<T>>>;

// Resets every stage of `stages` whose memory holds a NaN or an infinity; returns how many were
// reset. Never allocates.
template <class T>
std::size_t reset_non_finite_stages(StageList<T>& stages) {
  std::size_t count = 0;
  for (auto& stage : stages) {
    if (!stage->state_is_finite()) {
      stage->reset();
      ++count;
    }
  }
  return count;
}

// Two buffers sized for the largest block at the largest factor, the second
// one half of that: the passes (one stage, or two run together) alternate
// between them, starting from the first. Owns no stages: the list to run is
// passed to each call.
template <class T>
class OversamplingCascade {
 public:
  OversamplingCascade(std::size_t max_block, std::size_t max_factor);
  // A cascade working in `storage`, which outlives it and holds at least
  // storage_size(max_block, max_factor) values: the two buffers, one after
  // the other. Storage that other cascades use too may be shared where the
  // cascades never run at once, as a call leaves nothing in the buffers for
  // a later one.
  OversamplingCascade(std::size_t max_block, std::size_t max_factor, std::span<T> storage);
  OversamplingCascade(const OversamplingCascade&) = delete;
  OversamplingCascade& operator=(const OversamplingCascade&) = delete;

  // Values of storage a cascade for `max_block` samples at `max_factor` works in.
  static std::size_t storage_size(std::size_t max_block, std::size_t max_factor);

  // Makes buffer A current with `n` samples and returns them for the caller to fill.
  std::span<T> prepare(std::size_t n);
  // Runs the current signal up through stages 0 .. count - 1.
  void upsample(StageList<T>& stages, std::size_t count);
  // Runs the current signal down through stages count - 1 .. 0.
  void downsample(StageList<T>& stages, std::size_t count);
  // upsample() of this cascade through `stages` and of `other` through
  // `other_stages`, with the same results: one stage of each per pass, the
  // two side by side (upsample_beside) where they can run together. The
  // cascades hold signals of one length and share no stage.
  void upsample_beside(OversamplingCascade& other, StageList<T>& stages, StageList<T>& other_stages, std::size_t count);
  // upsample_beside() where the other cascade's stages match these one for
  // one (upsampler_matches) and the two current signals hold the same bits:
  // this cascade then runs up alone and the other takes a copy of its
  // signal and its stages' memories, the very bits its own run would give.
  void upsample_shared(OversamplingCascade& other, StageList<T>& stages, StageList<T>& other_stages, std::size_t count);
  // downsample() of both likewise (downsample_beside).
  void downsample_beside(OversamplingCascade& other, StageList<T>& stages, StageList<T>& other_stages,
                         std::size_t count);
  // downsample_beside() of the current signals of this cascade and of
  // `other` (one length) into each one's other buffer, the first pass there
  // and every later pass in place, while the current signals stay as they
  // are: the results, current_len() >> count samples each, for this cascade
  // and then the other. Null, with nothing done, where a stage cannot
  // downsample in place (downsamples_in_place) or the lengths differ.
  std::optional<std::array<std::span<const T>, 2>> downsample_aside_beside(OversamplingCascade& other,
                                                                           StageList<T>& stages,
                                                                           StageList<T>& other_stages,
                                                                           std::size_t count);

  std::span<T> current();
  std::span<const T> current() const;

  std::size_t capacity() const { return buffer_a_.size(); }
  std::size_t current_len() const { return current_len_; }
  bool current_is_b() const { return current_is_b_; }

 private:
  // Where `passes` passes through `count` stages would write the top rate
  // into B beyond what it holds, moves the current block to the other buffer.
  void settle_for(std::size_t passes, std::size_t count);
  std::span<T> source() { return current_is_b_ ? buffer_b_ : buffer_a_; }
  std::span<T> destination() { return current_is_b_ ? buffer_a_ : buffer_b_; }

  std::vector<T> owned_;  // the storage, where none was given
  std::span<T> buffer_a_;
  std::span<T> buffer_b_;
  std::size_t current_len_ = 0;
  bool current_is_b_ = false;
};

extern template class OversamplingCascade<float>;
extern template class OversamplingCascade<double>;

}  // namespace orlenby_oversampling
