/*
 * Runs 2x up- and downsampling FIR stages over blocks of samples, carrying filter history from one
 * call to the next. A stage picks its kernels when built; each call then copies history and input
 * into a contiguous SampleWindow, runs the kernel block by block and hands the newest samples back
 * to the history. PolyphaseFirStage takes arbitrary filters of odd length and shares their taps
 * between stages through a locked cache, while HalfBandFirStage uses folded coefficients of a
 * fixed count. Both expose their histories as one flat, indexed state. Up- and downsampling keep
 * separate histories, so neither disturbs the other.
 */
#include "orlenby_oversampling/fir.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>

#include "fir_kernels.hpp"
#include "foundation/fatal.hpp"
#include "scalar_kernels.hpp"
#include "simd.hpp"

namespace orlenby_oversampling {
namespace {

// ---- shared block loops -----------------------------------------------------------------

// A branch's history and a working area of one block, contiguous, for the length of one call.
// The history moves to the front of the area only when another block follows: the last block's
// history goes straight back to the branch, so a call of one block moves it twice, not three times.
// A history of a length known when building (kLength, else 0) is moved by inline code.
template <class T, std::size_t kLength = 0>
class SampleWindow {
 public:
  // Only the history part of samples_ is filled; the working area stays uninitialized until the
  // block loop writes it.
  explicit SampleWindow(SampleHistory<T>& history) : history_(history) {
    std::copy_n(history.samples.data(), length(), samples_.data());
  }
  // The newest length() samples begin at consumed_. With a history of 7 and 10 consumed, samples
  // 10 to 16 go back; with nothing consumed, the history is rewritten unchanged.
  ~SampleWindow() { std::copy_n(samples_.data() + consumed_, length(), history_.samples.data()); }
  SampleWindow(const SampleWindow&) = delete;
  SampleWindow& operator=(const SampleWindow&) = delete;

  // Returns working sample 0. The length() samples before it are the history, so kernels may read
  // at negative offsets down to -length(). A pending move is done first, or the next block would
  // sit after stale history.
  T* window() {
    settle();
    return samples_.data() + length();
  }
  // Keeps the last `history_len` samples of history and the first `consumed` working samples.
  void advance(std::size_t consumed) {
    // consumed_ can hold only one pending move, so an earlier one must be carried out before it is
    // overwritten.
    settle();
    consumed_ = consumed;
  }

 private:
  // A nonzero kLength must equal history_len, since it replaces it in every copy and offset here.
  std::size_t length() const { return kLength != 0 ? kLength : history_.history_len; }
  void settle() {
    if (consumed_ == 0) return;
    // The ranges overlap when fewer samples were consumed than the history holds, which rules out
    // memcpy.
    std::memmove(samples_.data(), samples_.data() + consumed_, length() * sizeof(T));
    consumed_ = 0;
  }

  // Out of date from the first advance until the destructor runs, so nothing should read the
  // history while a window on it is alive.
  SampleHistory<T>& history_;
  std::size_t consumed_ = 0;
  std::array<T, SampleHistory<T>::kMaxLength + SampleHistory<T>::kBlock> samples_;
};

// Feeds `input` through `history` (of kLength samples where known when building) in blocks;
// `kernel(block_start, count, output)` writes 2 * count outputs.
template <class T, std::size_t kLength = 0, class Kernel>
void upsample_blocks(SampleHistory<T>& history, std::span<const T> input, std::span<T> output, Kernel&& kernel) {
  // The shorter side sets the count, and what is left over is not touched: 10 inputs with room for
  // 15 outputs process 7 inputs and write 14 outputs.
  const std::size_t n = std::min(input.size(), output.size() / 2);
  SampleWindow<T, kLength> window(history);
  for (std::size_t done = 0; done < n;) {
    const std::size_t k = std::min(SampleHistory<T>::kBlock, n - done);
    std::copy_n(input.data() + done, k, window.window());
    kernel(window.window(), k, output.data() + 2 * done);
    window.advance(k);
    done += k;
  }
}

// Splits the input pairs into an even and an odd branch, each with its own window, and has the
// kernel write one output per pair. An unpaired last input sample is dropped, not kept for the
// next call, so callers should pass whole pairs.
template <class T, std::size_t kEvenLength = 0, std::size_t kOddLength = 0, class Kernel>
void downsample_blocks(SampleHistory<T>& even, SampleHistory<T>& odd, std::span<const T> input, std::span<T> output,
                       Kernels kernels, Kernel&& kernel) {
  using S = simd::Vec<T>;
  const std::size_t m = std::min(output.size(), input.size() / 2);
  SampleWindow<T, kEvenLength> even_window(even);
  SampleWindow<T, kOddLength> odd_window(odd);
  for (std::size_t done = 0; done < m;) {
    const std::size_t q = std::min(SampleHistory<T>::kBlock, m - done);
    const T* in = input.data() + 2 * done;
    T* ew = even_window.window();
    T* ow = odd_window.window();
    std::size_t j = 0;
    // Here `kernels` only decides how samples are split; the filter kernel was chosen by the
    // caller. The scalar loop below finishes the pairs that don't fill a vector.
    if (kernels != Kernels::Scalar) {
      for (; j + S::kLanes <= q; j += S::kLanes) S::deinterleave(in + 2 * j, ew + j, ow + j);
    }
    for (; j < q; ++j) {
      ew[j] = in[2 * j];
      ow[j] = in[2 * j + 1];
    }
    kernel(ew, ow, q, output.data() + done);
    // Both branches advance by the same count, after the kernel has read them, which keeps their
    // samples paired in the next block.
    even_window.advance(q);
    odd_window.advance(q);
    done += q;
  }
}

// Takes every second tap from `parity` on: five taps split into 0, 2, 4 and 1, 3. Scaling happens
// in double, so a float tap is rounded from the scaled value.
template <class T>
std::vector<T> taps_of_parity(std::span<const double> h, std::size_t parity, double scale) {
  std::vector<T> taps;
  for (std::size_t i = parity; i < h.size(); i += 2) taps.push_back(static_cast<T>(scale * h[i]));
  return taps;
}

// An odd length gives one more even tap than odd taps, which the vector kernels count on, and
// makes the (length - 1) / 2 used for latency a whole number.
void check_odd(std::span<const double> coefficients) {
  if (coefficients.size() % 2 != 1) foundation::fatal("assertion failed: coefficients.len() % 2 == 1");
}

// The kernels of `kernels`' width on this processor; null for the scalar kernels.
template <class T>
const FirKernels<T>* vector_kernels(Kernels kernels) {
  switch (kernels) {
    case Kernels::Simd:
      // Without AVX the pointer is null and the 128-bit kernels take over, so asking for Simd
      // still gives vector kernels.
      if (const FirKernels<T>* wide = avx_fir_kernels<T>()) return wide;
      return &simd128_fir_kernels<T>();
    case Kernels::Simd128:
      return &simd128_fir_kernels<T>();
    case Kernels::Scalar:
      break;
  }
  return nullptr;
}

}  // namespace

// Instantiated with a single width, so whatever doesn't fill a vector goes straight to the scalar
// kernels.
template <class T>
const FirKernels<T>& simd128_fir_kernels() {
  return lanes::Blocks<simd::Vec<T>>::kernels;
}

// ---- SampleHistory, LaneTaps --------------------------------------------------------------

template <class T>
SampleHistory<T>::SampleHistory(std::size_t history_len) : samples(history_len, T{0}), history_len(history_len) {
  // SampleWindow has a fixed array with room for kMaxLength history samples; a longer history
  // would overrun it.
  if (history_len > kMaxLength) foundation::fatal("oversampling stage: filter history too long");
}

template <class T>
bool SampleHistory<T>::is_finite() const {
  for (std::size_t i = 0; i < history_len; ++i) {
    if (!std::isfinite(samples[i])) return false;
  }
  return true;
}

// Repeats each tap kLanes times in a row, so a whole vector of tap t can be loaded from t *
// kLanes.
template <class T>
LaneTaps<T>::LaneTaps(const std::vector<T>& taps) : wide(taps.size() * kLanes) {
  for (std::size_t t = 0; t < taps.size(); ++t) std::fill_n(wide.data() + t * kLanes, kLanes, taps[t]);
}

// ---- PolyphaseTaps -------------------------------------------------------------------------

template <class T>
PolyphaseTaps<T>::PolyphaseTaps(std::span<const double> h, double scale)
    : even(taps_of_parity<T>(h, 0, scale)), odd(taps_of_parity<T>(h, 1, scale)), even_lanes(even), odd_lanes(odd) {}

// Returns the taps for these coefficients and scale, shared with any stage still holding the same
// set. The map keeps weak pointers, so a set is destroyed with its last holder. Float and double
// have separate maps and mutexes.
template <class T>
std::shared_ptr<const PolyphaseTaps<T>> polyphase_taps(std::span<const double> coefficients, double scale) {
  // By bit pattern: equal taps, bit for bit, and no trouble with NaN or signed zeros.
  using Key = std::vector<std::uint64_t>;
  static std::mutex mutex;
  static std::map<Key, std::weak_ptr<const PolyphaseTaps<T>>> made;
  // The scale leads the key because it changes the taps: one filter used for upsampling (2.0) and
  // downsampling (1.0) needs two sets.
  Key key{std::bit_cast<std::uint64_t>(scale)};
  for (const double c : coefficients) key.push_back(std::bit_cast<std::uint64_t>(c));
  // Held until the new set is stored, so two threads asking for the same taps can't build them
  // twice. The key is made beforehand to keep this short.
  const std::lock_guard lock(mutex);
  // On a miss, made[key] inserts an empty entry. It counts as expired, so the sweep below removes
  // it along with the dead ones, and the set is stored afresh afterwards.
  if (auto held = made[key].lock()) return held;
  std::erase_if(made, [](const auto& entry) { return entry.second.expired(); });
  auto taps = std::make_shared<const PolyphaseTaps<T>>(coefficients, scale);
  made[std::move(key)] = taps;
  return taps;
}

// ---- PolyphaseFirStage --------------------------------------------------------------------

template <class T>
PolyphaseFirStage<T>::Upsampler::Upsampler(std::span<const double> h)
    : history((check_odd(h), (h.size() + 1) / 2 - 1)), taps(polyphase_taps<T>(h, 2.0)), tap_count(h.size()) {}

// The comma expression checks the length before computing with it. Seven taps give four even and
// three odd ones, and both histories hold 3: the odd branch has a tap fewer but reads one sample
// further back, as its newest sample in a pair comes after the even one.
template <class T>
PolyphaseFirStage<T>::Downsampler::Downsampler(std::span<const double> h)
    : even_history((check_odd(h), (h.size() + 1) / 2 - 1)),
      odd_history((h.size() - 1) / 2),
      taps(polyphase_taps<T>(h, 1.0)),
      tap_count(h.size()) {}

// The kernel table is looked up once here. kernels_ is kept as well because downsample_blocks
// needs it to choose how to split the input.
template <class T>
PolyphaseFirStage<T>::PolyphaseFirStage(std::span<const double> up, std::span<const double> down, Kernels kernels)
    : upsampler_(up), downsampler_(down), kernels_(kernels), vector_(vector_kernels<T>(kernels)) {}

template <class T>
std::size_t PolyphaseFirStage<T>::state_len() const {
  return upsampler_.history.history_len + downsampler_.even_history.history_len + downsampler_.odd_history.history_len;
}

// Maps one flat index onto the upsampler's history, then the downsampler's even and odd ones. With
// histories of 3 each, index 7 is odd sample 1. The range check comes first because the last
// return relies on it.
template <class T>
T& PolyphaseFirStage<T>::state_slot(std::size_t index) {
  const std::size_t u = upsampler_.history.history_len;
  const std::size_t d = downsampler_.even_history.history_len;
  if (index >= state_len()) foundation::fatal("oversampling stage: state index out of range");
  if (index < u) return upsampler_.history.samples[index];
  if (index < u + d) return downsampler_.even_history.samples[index - u];
  return downsampler_.odd_history.samples[index - u - d];
}

template <class T>
double PolyphaseFirStage<T>::state_value(std::size_t index) const {
  // The cast lets the const reader share state_slot; the slot is only read, so the stage doesn't
  // change.
  return static_cast<double>(const_cast<PolyphaseFirStage*>(this)->state_slot(index));
}

// Rounds to T, so a float stage gives back exactly only those values that a float can hold.
template <class T>
void PolyphaseFirStage<T>::set_state_value(std::size_t index, double value) {
  state_slot(index) = static_cast<T>(value);
}

// Each input sample yields two outputs, the first from the even taps and the second from the odd
// ones. The taps were doubled when built, because each output uses only about half of the filter's
// gain.
template <class T>
void PolyphaseFirStage<T>::upsample(std::span<const T> input, std::span<T> output) {
  Upsampler& u = upsampler_;
  if (vector_ != nullptr) {
    const auto kernel = vector_->polyphase_up;
    upsample_blocks(u.history, input, output,
                    [&u, kernel](const T* x, std::size_t k, T* out) { kernel(x, k, *u.taps, out); });
  } else {
    upsample_blocks(u.history, input, output, [&u](const T* x, std::size_t k, T* out) {
      const PolyphaseTaps<T>& t = *u.taps;
      // The final 0 is the first output to compute. The vector kernels call the same function with
      // the index where they stopped.
      scalar::polyphase_up_scalar(x, k, t.even.data(), t.even.size(), t.odd.data(), t.odd.size(), out, 0);
    });
  }
}

template <class T>
void PolyphaseFirStage<T>::downsample(std::span<const T> input, std::span<T> output) {
  Downsampler& d = downsampler_;
  if (vector_ != nullptr) {
    const auto kernel = vector_->polyphase_down;
    downsample_blocks(
        d.even_history, d.odd_history, input, output, kernels_,
        [&d, kernel](const T* ev, const T* od, std::size_t k, T* out) { kernel(ev, od, k, *d.taps, out); });
  } else {
    downsample_blocks(
        d.even_history, d.odd_history, input, output, kernels_, [&d](const T* ev, const T* od, std::size_t k, T* out) {
          const PolyphaseTaps<T>& t = *d.taps;
          scalar::polyphase_down_scalar(ev, od, k, t.even.data(), t.even.size(), t.odd.data(), t.odd.size(), out, 0);
        });
  }
}

// Clears the signal history only; taps and kernel choice stay, so the stage can go on at once from
// silence.
template <class T>
void PolyphaseFirStage<T>::reset() {
  std::ranges::fill(upsampler_.history.samples, T{0});
  std::ranges::fill(downsampler_.even_history.samples, T{0});
  std::ranges::fill(downsampler_.odd_history.samples, T{0});
}

// Each filter contributes half its length less one, counted at the stage's higher rate, and
// dividing by factor converts that to the base rate. With 63 taps both ways and factor 2 this is
// 15.5 + 15.5 = 31 samples. The figure holds for symmetric taps.
template <class T>
double PolyphaseFirStage<T>::latency(std::uint32_t factor) const {
  const double f = static_cast<double>(factor);
  const double up = static_cast<double>((upsampler_.tap_count - 1) / 2);
  const double down = static_cast<double>((downsampler_.tap_count - 1) / 2);
  return up / f + down / f;
}

template <class T>
bool PolyphaseFirStage<T>::state_is_finite() const {
  return upsampler_.history.is_finite() && downsampler_.even_history.is_finite() &&
         downsampler_.odd_history.is_finite();
}

// ---- HalfBandFirStage ---------------------------------------------------------------------

template <class T, std::size_t N>
HalfBandFirStage<T, N>::HalfBandFirStage(std::span<const double, N> coefficients, Kernels kernels)
    : kernels_(kernels), vector_(vector_kernels<T>(kernels)) {
  for (std::size_t i = 0; i < N; ++i) coefficients_[i] = static_cast<T>(coefficients[i]);
}

// A folded pair reaches back 2N - 1 samples in both directions of conversion, while the odd branch
// is read only N back. N = 4 gives 7 + 7 + 4 = 18.
template <class T, std::size_t N>
std::size_t HalfBandFirStage<T, N>::state_len() const {
  return (2 * N - 1) + (2 * N - 1) + N;
}

// Same layout as state_len: for N = 4, index 15 is sample 1 of the odd history.
template <class T, std::size_t N>
T& HalfBandFirStage<T, N>::state_slot(std::size_t index) {
  constexpr std::size_t u = 2 * N - 1;
  if (index >= state_len()) foundation::fatal("oversampling stage: state index out of range");
  if (index < u) return up_history_.samples[index];
  if (index < 2 * u) return down_even_history_.samples[index - u];
  return down_odd_history_.samples[index - 2 * u];
}

template <class T, std::size_t N>
double HalfBandFirStage<T, N>::state_value(std::size_t index) const {
  return static_cast<double>(const_cast<HalfBandFirStage*>(this)->state_slot(index));
}

template <class T, std::size_t N>
void HalfBandFirStage<T, N>::set_state_value(std::size_t index, double value) {
  state_slot(index) = static_cast<T>(value);
}

// The first output of each pair is the folded sum of coefficients over mirrored samples; the
// second is just the input from N - 1 samples ago, which needs no multiplication.
template <class T, std::size_t N>
void HalfBandFirStage<T, N>::upsample(std::span<const T> input, std::span<T> output) {
  const auto& c = coefficients_;
  if (vector_ != nullptr) {
    // The `template` keyword is required because the type of vector_ depends on T.
    const auto kernel = vector_->template halfband<N>().up;
    upsample_blocks<T, 2 * N - 1>(up_history_, input, output,
                                  [&c, kernel](const T* x, std::size_t k, T* out) { kernel(x, k, c, out); });
  } else {
    upsample_blocks<T, 2 * N - 1>(up_history_, input, output, [&c](const T* x, std::size_t k, T* out) {
      scalar::halfband_up_scalar<T, N>(x, k, c, out, 0);
    });
  }
}

// Averages the folded sum over the even samples with the odd sample from N pairs back.
// Coefficients that add up to 0.5 therefore give unit gain at DC.
template <class T, std::size_t N>
void HalfBandFirStage<T, N>::downsample(std::span<const T> input, std::span<T> output) {
  const auto& c = coefficients_;
  if (vector_ != nullptr) {
    const auto kernel = vector_->template halfband<N>().down;
    downsample_blocks<T, 2 * N - 1, N>(
        down_even_history_, down_odd_history_, input, output, kernels_,
        [&c, kernel](const T* ev, const T* od, std::size_t k, T* out) { kernel(ev, od, k, c, out); });
  } else {
    downsample_blocks<T, 2 * N - 1, N>(down_even_history_, down_odd_history_, input, output, kernels_,
                                       [&c](const T* ev, const T* od, std::size_t k, T* out) {
                                         scalar::halfband_down_scalar<T, N>(ev, od, k, c, out, 0);
                                       });
  }
}

template <class T, std::size_t N>
void HalfBandFirStage<T, N>::reset() {
  std::ranges::fill(up_history_.samples, T{0});
  std::ranges::fill(down_even_history_.samples, T{0});
  std::ranges::fill(down_odd_history_.samples, T{0});
}

// Up and down each delay by 2N - 1 samples at the higher rate, hence the doubling: N = 4 with
// factor 2 gives 2 * 3.5 = 7.
template <class T, std::size_t N>
double HalfBandFirStage<T, N>::latency(std::uint32_t factor) const {
  return 2.0 * (static_cast<double>(2 * N - 1) / static_cast<double>(factor));
}

template <class T, std::size_t N>
bool HalfBandFirStage<T, N>::state_is_finite() const {
  return up_history_.is_finite() && down_even_history_.is_finite() && down_odd_history_.is_finite();
}

// ---- factories ----------------------------------------------------------------------------

template <class T>
std::unique_ptr<HalfBandStage<T>> make_polyphase_fir_stage(std::span<const double> up, std::span<const double> down,
                                                           Kernels kernels) {
  return std::make_unique<PolyphaseFirStage<T>>(up, down, kernels);
}

// Turns a run-time count into the compile-time N. A further size also needs its own entry in
// FirKernels and Blocks, since halfband<N>() sends any N other than 4 and 6 to the 12-coefficient
// kernels.
template <class T>
std::unique_ptr<HalfBandStage<T>> make_halfband_fir_stage(std::span<const double> coefficients, Kernels kernels) {
  switch (coefficients.size()) {
    case 4:
      return std::make_unique<HalfBandFirStage<T, 4>>(coefficients.first<4>(), kernels);
    case 6:
      return std::make_unique<HalfBandFirStage<T, 6>>(coefficients.first<6>(), kernels);
    case 12:
      return std::make_unique<HalfBandFirStage<T, 12>>(coefficients.first<12>(), kernels);
    default:
      foundation::fatal("half-band FIR stage needs 4, 6 or 12 coefficients");
  }
}

// The template bodies live in this source file, so other files can link only against the types and
// sizes instantiated here.
template struct SampleHistory<float>;
template struct SampleHistory<double>;
template struct PolyphaseTaps<float>;
template struct PolyphaseTaps<double>;
template std::shared_ptr<const PolyphaseTaps<float>> polyphase_taps<float>(std::span<const double>, double);
template std::shared_ptr<const PolyphaseTaps<double>> polyphase_taps<double>(std::span<const double>, double);
template struct LaneTaps<float>;
template struct LaneTaps<double>;
template const FirKernels<float>& simd128_fir_kernels<float>();
template const FirKernels<double>& simd128_fir_kernels<double>();
template class PolyphaseFirStage<float>;
template class PolyphaseFirStage<double>;
template class HalfBandFirStage<float, 4>;
template class HalfBandFirStage<float, 6>;
template class HalfBandFirStage<float, 12>;
template class HalfBandFirStage<double, 4>;
template class HalfBandFirStage<double, 6>;
template class HalfBandFirStage<double, 12>;
template std::unique_ptr<HalfBandStage<float>> make_polyphase_fir_stage<float>(std::span<const double>,
                                                                               std::span<const double>, Kernels);
template std::unique_ptr<HalfBandStage<double>> make_polyphase_fir_stage<double>(std::span<const double>,
                                                                                 std::span<const double>, Kernels);
template std::unique_ptr<HalfBandStage<float>> make_halfband_fir_stage<float>(std::span<const double>, Kernels);
template std::unique_ptr<HalfBandStage<double>> make_halfband_fir_stage<double>(std::span<const double>, Kernels);

}  // namespace orlenby_oversampling
