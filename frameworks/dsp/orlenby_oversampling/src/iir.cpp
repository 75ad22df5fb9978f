#include "orlenby_oversampling/iir.hpp"

#include <pmmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

#include "foundation/fatal.hpp"
#include "orlenby_oversampling/design.hpp"
#include "scalar_kernels.hpp"

namespace orlenby_oversampling {
namespace {

// Two-lane register helpers: lane 0 is branch 0, lane 1 branch 1.
template <class T>
struct PairOps;

template <>
struct PairOps<double> {
  using V = __m128d;
  static V load(const double* p) { return _mm_load_pd(p); }
  static void store(double* p, V v) { _mm_store_pd(p, v); }
  static V both(double x) { return _mm_set1_pd(x); }
  // (later sample, earlier sample) of an input pair.
  static V swapped_pair(const double* p) {
    const V v = _mm_loadu_pd(p);
    return _mm_shuffle_pd(v, v, 1);
  }
  static void store_pair(double* p, V v) { _mm_storeu_pd(p, v); }
  // The mean of the two lanes: their sum halved.
  static void store_mean(double* p, V v) { _mm_store_sd(p, _mm_mul_sd(_mm_hadd_pd(v, v), _mm_set_sd(0.5))); }
  // store_mean of `later` at p[0] and of `earlier` at p[1] (the pair as
  // swapped_pair gives it), in one sum and one halving.
  static void store_swapped_means(double* p, V earlier, V later) {
    _mm_store_pd(p, _mm_mul_pd(_mm_hadd_pd(later, earlier), _mm_set1_pd(0.5)));
  }
  // store_mean of `v` at p[0] and of `w` at q[0], in one sum and one halving.
  static void store_means(double* p, double* q, V v, V w) {
    const V halves = _mm_mul_pd(_mm_hadd_pd(v, w), _mm_set1_pd(0.5));
    _mm_storel_pd(p, halves);
    _mm_storeh_pd(q, halves);
  }
  static V step(V in, V next_memory, V a, V memory) {
    return _mm_add_pd(_mm_mul_pd(_mm_sub_pd(in, next_memory), a), memory);
  }
};

template <>
struct PairOps<float> {
  using V = __m128;
  static V load(const float* p) { return _mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(p)); }
  static void store(float* p, V v) { _mm_storel_pi(reinterpret_cast<__m64*>(p), v); }
  static V both(float x) { return _mm_set1_ps(x); }
  static V swapped_pair(const float* p) {
    const V v = load(p);
    return _mm_shuffle_ps(v, v, _MM_SHUFFLE(3, 2, 0, 1));
  }
  static void store_pair(float* p, V v) { store(p, v); }
  static void store_mean(float* p, V v) { _mm_store_ss(p, _mm_mul_ss(_mm_hadd_ps(v, v), _mm_set_ss(0.5f))); }
  // store_mean of `later` at p[0] and of `earlier` at p[1]: lane 0 of the
  // sum holds earlier's, lane 2 later's, each the sum store_mean takes.
  static void store_swapped_means(float* p, V earlier, V later) {
    const V halves = _mm_mul_ps(_mm_hadd_ps(earlier, later), _mm_set1_ps(0.5f));
    store(p, _mm_shuffle_ps(halves, halves, _MM_SHUFFLE(0, 2, 0, 2)));
  }
  // store_mean of `v` at p[0] and of `w` at q[0]: lane 0 of the sum holds
  // v's, lane 2 w's, each the sum store_mean takes.
  static void store_means(float* p, float* q, V v, V w) {
    const V halves = _mm_mul_ps(_mm_hadd_ps(v, w), _mm_set1_ps(0.5f));
    _mm_store_ss(p, halves);
    _mm_store_ss(q, _mm_movehl_ps(halves, halves));
  }
  // The pairs (lanes 0 and 1) of `earlier` and `later` side by side.
  static V two_pairs(V earlier, V later) { return _mm_movelh_ps(earlier, later); }
  // store_mean of the four pairs held two to a vector (two_pairs) into
  // p[0..3]: the branches gathered into two vectors, each lane's sum the one
  // store_mean takes. In registers throughout: a vector loaded from two pair
  // stores would wait for both to land.
  static void store_four_means(float* p, V ab, V cd) {
    const V first = _mm_shuffle_ps(ab, cd, _MM_SHUFFLE(2, 0, 2, 0));
    const V second = _mm_shuffle_ps(ab, cd, _MM_SHUFFLE(3, 1, 3, 1));
    _mm_storeu_ps(p, _mm_mul_ps(_mm_add_ps(first, second), _mm_set1_ps(0.5f)));
  }
  static V step(V in, V next_memory, V a, V memory) {
    return _mm_add_ps(_mm_mul_ps(_mm_sub_ps(in, next_memory), a), memory);
  }
};

// One filter's sections with their coefficients and memory held in registers
// over a run: each step is one two-lane operation per section.
template <class T, std::size_t P>
struct PairChain {
  using O = PairOps<T>;
  using V = typename O::V;
  V a[P];
  V m[P + 1];

  PairChain(const T* coefficients, const T* memory) {
#pragma GCC unroll 8
    for (std::size_t k = 0; k < P; ++k) a[k] = O::load(coefficients + 2 * k);
#pragma GCC unroll 8
    for (std::size_t k = 0; k <= P; ++k) m[k] = O::load(memory + 2 * k);
  }
  // The last section's output pair for the input pair v; always inlined, so
  // the memory stays in registers wherever a loop takes more than one step.
  [[gnu::always_inline]] V step(V v) {
    V y[P];
    y[0] = O::step(v, m[1], a[0], m[0]);
#pragma GCC unroll 8
    for (std::size_t k = 1; k < P; ++k) y[k] = O::step(y[k - 1], m[k + 1], a[k], m[k]);
    m[0] = v;
#pragma GCC unroll 8
    for (std::size_t k = 1; k <= P; ++k) m[k] = y[k - 1];
    return y[P - 1];
  }
  void save(T* memory) const {
#pragma GCC unroll 8
    for (std::size_t k = 0; k <= P; ++k) O::store(memory + 2 * k, m[k]);
  }
};

// Runs `count` section steps on register-held memory. `input(j)` gives the step's input pair,
// `output(j, y)` takes the last section's output pair.
template <class T, std::size_t P, class Input, class Output>
void run_pairs_simd(const T* coefficients, T* memory, std::size_t count, Input&& input, Output&& output) {
  PairChain<T, P> chain(coefficients, memory);
  for (std::size_t j = 0; j < count; ++j) output(j, chain.step(input(j)));
  chain.save(memory);
}

}  // namespace

std::optional<double> iir_transition(std::uint32_t order) {
  switch (order) {
    case 6:
      return 0.0246851;
    case 8:
      return 0.0343747;
    case 10:
      return 0.0416368;
    case 12:
      return 0.0472053;
    default:
      return std::nullopt;
  }
}

namespace {

// The design of an order: the same for every stage, precision and rate, made
// once by the first thread that builds a stage of that order and never freed.
template <std::size_t Order>
const std::vector<double>& shared_design() {
  static const std::vector<double> design = design_iir_halfband(Order, *iir_transition(Order));
  return design;
}

}  // namespace

template <class T, std::size_t Order>
IirHalfBandStage<T, Order>::Section::Section() : designed(shared_design<Order>()) {
  for (std::size_t i = 0; i < Order; ++i) coefficients[i] = static_cast<T>(designed[i]);
}

template <class T, std::size_t Order>
IirHalfBandStage<T, Order>::IirHalfBandStage(Kernels kernels) : kernels_(kernels) {}

template <class T, std::size_t Order>
T& IirHalfBandStage<T, Order>::state_slot(std::size_t index) {
  if (index >= state_len()) foundation::fatal("oversampling stage: state index out of range");
  return index < kMemory ? up_.memory[index] : down_.memory[index - kMemory];
}

template <class T, std::size_t Order>
double IirHalfBandStage<T, Order>::state_value(std::size_t index) const {
  return static_cast<double>(const_cast<IirHalfBandStage*>(this)->state_slot(index));
}

template <class T, std::size_t Order>
void IirHalfBandStage<T, Order>::set_state_value(std::size_t index, double value) {
  state_slot(index) = static_cast<T>(value);
}

template <class T, std::size_t Order>
void IirHalfBandStage<T, Order>::upsample(std::span<const T> input, std::span<T> output) {
  const std::size_t k = std::min(input.size(), output.size() / 2);
  const T* in = input.data();
  T* out = output.data();
  if (kernels_ != Kernels::Scalar) {
    using O = PairOps<T>;
    run_pairs_simd<T, kPairs>(
        up_.coefficients.data(), up_.memory.data(), k, [in](std::size_t j) { return O::both(in[j]); },
        [out](std::size_t j, typename O::V y) { O::store_pair(out + 2 * j, y); });
  } else {
    scalar::iir_upsample_scalar<T, kPairs>(up_.coefficients.data(), up_.memory.data(), in, k, out);
  }
}

template <class T, std::size_t Order>
void IirHalfBandStage<T, Order>::downsample(std::span<const T> input, std::span<T> output) {
  const std::size_t k = std::min(output.size(), input.size() / 2);
  const T* in = input.data();
  T* out = output.data();
  if (kernels_ != Kernels::Scalar) {
    using O = PairOps<T>;
    run_pairs_simd<T, kPairs>(
        down_.coefficients.data(), down_.memory.data(), k, [in](std::size_t j) { return O::swapped_pair(in + 2 * j); },
        [out](std::size_t j, typename O::V y) { O::store_mean(out + j, y); });
  } else {
    scalar::iir_downsample_scalar<T, kPairs>(down_.coefficients.data(), down_.memory.data(), in, k, out);
  }
}

// Two stages of a pair run in one loop, the first kHandover - 1 samples
// ahead: a step's output leaves its last section several section latencies
// after its input enters, so a second stage fed in the same iteration would
// wait for it. Fed from a ring of the first stage's recent outputs instead,
// it finds its input ready, and the two recurrences overlap. Every step is
// the one each stage takes on its own, on the same values.
constexpr std::size_t kHandover = 4;

// Runs first(j) for j in [0, count) and second(j) for the same j, each
// second(j) after first(j + kHandover - 1) or after the last first(). Inlined
// with both, so the filters' memories stay in registers.
template <class First, class Second>
[[gnu::always_inline]] inline void run_handed_over(std::size_t count, First&& first, Second&& second) {
  constexpr std::size_t kLead = kHandover - 1;
  std::size_t j = 0;
  for (; j < count && j < kLead; ++j) first(j);
  for (; j < count; ++j) {
    first(j);
    second(j - kLead);
  }
  for (std::size_t i = count > kLead ? count - kLead : 0; i < count; ++i) second(i);
}

template <class T, std::size_t Order>
bool IirHalfBandStage<T, Order>::runs_with_next(const HalfBandStage<T>& next_stage) const {
  const auto* next = dynamic_cast<const IirHalfBandStage*>(&next_stage);
  return next != nullptr && kernels_ != Kernels::Scalar && next->kernels_ != Kernels::Scalar;
}

template <class T, std::size_t Order>
bool IirHalfBandStage<T, Order>::upsample_with_next(HalfBandStage<T>& next_stage, std::span<const T> input,
                                                    std::span<T> output) {
  if (!runs_with_next(next_stage)) return false;
  auto* next = static_cast<IirHalfBandStage*>(&next_stage);
  using O = PairOps<T>;
  const std::size_t k = std::min(input.size(), output.size() / 4);
  const T* in = input.data();
  T* out = output.data();
  // Slot j % kHandover: the first stage's output pair for input sample j.
  alignas(16) T middle[2 * kHandover];
  PairChain<T, kPairs> first(up_.coefficients.data(), up_.memory.data());
  PairChain<T, kPairs> second(next->up_.coefficients.data(), next->up_.memory.data());
  run_handed_over(
      k,
      [&] [[gnu::always_inline]] (std::size_t j) {
        O::store_pair(middle + 2 * (j % kHandover), first.step(O::both(in[j])));
      },
      [&] [[gnu::always_inline]] (std::size_t j) {
        const T* pair = middle + 2 * (j % kHandover);
        O::store_pair(out + 4 * j, second.step(O::both(pair[0])));
        O::store_pair(out + 4 * j + 2, second.step(O::both(pair[1])));
      });
  first.save(up_.memory.data());
  second.save(next->up_.memory.data());
  return true;
}

template <class T, std::size_t Order>
bool IirHalfBandStage<T, Order>::downsample_with_previous(HalfBandStage<T>& previous_stage, std::span<const T> input,
                                                          std::span<T> output) {
  auto* previous = dynamic_cast<IirHalfBandStage*>(&previous_stage);
  if (previous == nullptr || kernels_ == Kernels::Scalar || previous->kernels_ == Kernels::Scalar) return false;
  using O = PairOps<T>;
  using V = typename O::V;
  const std::size_t k = std::min(output.size(), input.size() / 4);
  const T* in = input.data();
  T* out = output.data();
  // Slot j % kHandover: the first stage's two output samples for output
  // sample j, later first, as the second stage takes them.
  alignas(16) T middle[2 * kHandover];
  PairChain<T, kPairs> first(down_.coefficients.data(), down_.memory.data());
  PairChain<T, kPairs> second(previous->down_.coefficients.data(), previous->down_.memory.data());
  // Output j is written after input 4j + 3 is read: the second stage trails the first.
  run_handed_over(
      k,
      [&] [[gnu::always_inline]] (std::size_t j) {
        const V earlier = first.step(O::swapped_pair(in + 4 * j));
        const V later = first.step(O::swapped_pair(in + 4 * j + 2));
        O::store_swapped_means(middle + 2 * (j % kHandover), earlier, later);
      },
      [&] [[gnu::always_inline]] (std::size_t j) {
        O::store_mean(out + j, second.step(O::load(middle + 2 * (j % kHandover))));
      });
  first.save(down_.memory.data());
  second.save(previous->down_.memory.data());
  return true;
}

template <class T, std::size_t Order>
IirHalfBandStage<T, Order>* IirHalfBandStage<T, Order>::beside(HalfBandStage<T>& other_stage) {
  auto* other = dynamic_cast<IirHalfBandStage*>(&other_stage);
  if (other == nullptr || other == this || kernels_ == Kernels::Scalar || other->kernels_ == Kernels::Scalar) {
    return nullptr;
  }
  return other;
}

template <class T, std::size_t Order>
bool IirHalfBandStage<T, Order>::upsampler_matches(const HalfBandStage<T>& other_stage) const {
  const auto* other = dynamic_cast<const IirHalfBandStage*>(&other_stage);
  return other != nullptr && other->kernels_ == kernels_ &&
         std::memcmp(up_.coefficients.data(), other->up_.coefficients.data(), sizeof up_.coefficients) == 0 &&
         std::memcmp(up_.memory.data(), other->up_.memory.data(), sizeof up_.memory) == 0;
}

template <class T, std::size_t Order>
bool IirHalfBandStage<T, Order>::copy_upsampler_to(HalfBandStage<T>& other_stage) const {
  auto* other = dynamic_cast<IirHalfBandStage*>(&other_stage);
  if (other == nullptr) return false;
  other->up_.memory = up_.memory;
  return true;
}

// Two stages' recurrences in one loop, a step of each per iteration: the
// steps of one wait on their own previous step only, so the other's fill
// the wait. Each stage takes the steps it takes on its own, on the same values.
template <class T, std::size_t Order>
bool IirHalfBandStage<T, Order>::upsample_beside(HalfBandStage<T>& other_stage, std::span<const T> input,
                                                 std::span<T> output, std::span<const T> other_input,
                                                 std::span<T> other_output) {
  IirHalfBandStage* other = beside(other_stage);
  const std::size_t k = std::min(input.size(), output.size() / 2);
  if (other == nullptr || std::min(other_input.size(), other_output.size() / 2) != k) return false;
  using O = PairOps<T>;
  const T* in = input.data();
  const T* other_in = other_input.data();
  T* out = output.data();
  T* other_out = other_output.data();
  PairChain<T, kPairs> mine(up_.coefficients.data(), up_.memory.data());
  PairChain<T, kPairs> theirs(other->up_.coefficients.data(), other->up_.memory.data());
  for (std::size_t j = 0; j < k; ++j) {
    O::store_pair(out + 2 * j, mine.step(O::both(in[j])));
    O::store_pair(other_out + 2 * j, theirs.step(O::both(other_in[j])));
  }
  mine.save(up_.memory.data());
  theirs.save(other->up_.memory.data());
  return true;
}

template <class T, std::size_t Order>
bool IirHalfBandStage<T, Order>::downsample_beside(HalfBandStage<T>& other_stage, std::span<const T> input,
                                                   std::span<T> output, std::span<const T> other_input,
                                                   std::span<T> other_output) {
  IirHalfBandStage* other = beside(other_stage);
  const std::size_t k = std::min(output.size(), input.size() / 2);
  if (other == nullptr || std::min(other_output.size(), other_input.size() / 2) != k) return false;
  using O = PairOps<T>;
  const T* in = input.data();
  const T* other_in = other_input.data();
  T* out = output.data();
  T* other_out = other_output.data();
  PairChain<T, kPairs> mine(down_.coefficients.data(), down_.memory.data());
  PairChain<T, kPairs> theirs(other->down_.coefficients.data(), other->down_.memory.data());
  std::size_t j = 0;
  if constexpr (std::is_same_v<T, float>) {
    // Four steps of each, their output pairs kept two to a register, then the means four at a time.
    for (; j + 4 <= k; j += 4) {
      typename O::V mine_pairs[2], their_pairs[2];
#pragma GCC unroll 2
      for (std::size_t i = 0; i < 2; ++i) {
        const std::size_t at = j + 2 * i;
        const auto mine_earlier = mine.step(O::swapped_pair(in + 2 * at));
        const auto their_earlier = theirs.step(O::swapped_pair(other_in + 2 * at));
        const auto mine_later = mine.step(O::swapped_pair(in + 2 * at + 2));
        const auto their_later = theirs.step(O::swapped_pair(other_in + 2 * at + 2));
        mine_pairs[i] = O::two_pairs(mine_earlier, mine_later);
        their_pairs[i] = O::two_pairs(their_earlier, their_later);
      }
      O::store_four_means(out + j, mine_pairs[0], mine_pairs[1]);
      O::store_four_means(other_out + j, their_pairs[0], their_pairs[1]);
    }
  }
  for (; j < k; ++j) {
    const auto y = mine.step(O::swapped_pair(in + 2 * j));
    O::store_means(out + j, other_out + j, y, theirs.step(O::swapped_pair(other_in + 2 * j)));
  }
  mine.save(down_.memory.data());
  theirs.save(other->down_.memory.data());
  return true;
}

template <class T, std::size_t Order>
void IirHalfBandStage<T, Order>::reset() {
  up_.memory.fill(T{0});
  down_.memory.fill(T{0});
}

template <class T, std::size_t Order>
double IirHalfBandStage<T, Order>::latency(std::uint32_t factor) const {
  const double fa = static_cast<double>(factor);
  const double f = kIirLatencyReference / fa;
  const double d_up = iir_phase_delay(up_.designed, f);
  const double d_down = iir_phase_delay(down_.designed, f);
  return d_up / fa + (d_down - 1.0) / fa;
}

template <class T, std::size_t Order>
bool IirHalfBandStage<T, Order>::state_is_finite() const {
  for (const T v : up_.memory) {
    if (!std::isfinite(v)) return false;
  }
  for (const T v : down_.memory) {
    if (!std::isfinite(v)) return false;
  }
  return true;
}

template <class T>
std::unique_ptr<HalfBandStage<T>> make_iir_stage(std::uint32_t order, Kernels kernels) {
  switch (order) {
    case 6:
      return std::make_unique<IirHalfBandStage<T, 6>>(kernels);
    case 8:
      return std::make_unique<IirHalfBandStage<T, 8>>(kernels);
    case 10:
      return std::make_unique<IirHalfBandStage<T, 10>>(kernels);
    case 12:
      return std::make_unique<IirHalfBandStage<T, 12>>(kernels);
    default:
      return nullptr;
  }
}

template <class T>
std::optional<StageList<T>> iir_stages(std::uint32_t order, std::size_t count, Kernels kernels) {
  auto first = make_iir_stage<T>(order, kernels);
  if (!first) return std::nullopt;
  StageList<T> stages;
  stages.reserve(count);
  if (count > 0) stages.push_back(std::move(first));
  while (stages.size() < count) stages.push_back(make_iir_stage<T>(order, kernels));
  return stages;
}

#define ORLENBY_IIR_INSTANTIATE(T)                                                      \
  template class IirHalfBandStage<T, 6>;                                                \
  template class IirHalfBandStage<T, 8>;                                                \
  template class IirHalfBandStage<T, 10>;                                               \
  template class IirHalfBandStage<T, 12>;                                               \
  template std::unique_ptr<HalfBandStage<T>> make_iir_stage<T>(std::uint32_t, Kernels); \
  template std::optional<StageList<T>> iir_stages<T>(std::uint32_t, std::size_t, Kernels);

ORLENBY_IIR_INSTANTIATE(float)
ORLENBY_IIR_INSTANTIATE(double)

}  // namespace orlenby_oversampling
