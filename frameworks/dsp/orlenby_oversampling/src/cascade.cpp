#include "orlenby_oversampling/cascade.hpp"

#include <algorithm>
#include <bit>
#include <limits>

#include "foundation/fatal.hpp"

namespace orlenby_oversampling {

namespace {

// Whether stages i and i + 1 run up as one pass.
template <class T>
bool pairs_up(const StageList<T>& stages, std::size_t i) {
  return stages[i] != stages[i + 1] && stages[i]->runs_with_next(*stages[i + 1]);
}

}  // namespace

template <class T>
OversamplingCascade<T>::OversamplingCascade(std::size_t max_block, std::size_t max_factor) {
  if (!std::has_single_bit(max_factor)) {
    foundation::fatal("assertion failed: max_factor.is_power_of_two()");
  }
  if (max_block != 0 && max_factor > std::numeric_limits<std::size_t>::max() / max_block) {
    foundation::fatal("oversampling capacity overflow");
  }
  // A holds the base block and the top rate; B whatever lies between, at
  // most half of it.
  const std::size_t capacity = max_block * max_factor;
  buffer_a_.assign(capacity, T{0});
  buffer_b_.assign(max_factor > 1 ? capacity / 2 : 0, T{0});
}

template <class T>
std::span<T> OversamplingCascade<T>::prepare(std::size_t n) {
  if (n > buffer_a_.size()) foundation::fatal("oversampling cascade: block beyond capacity");
  current_is_b_ = false;
  current_len_ = n;
  return std::span<T>(buffer_a_).first(n);
}

// Two stages at a time where they can run together (upsample_with_next),
// one at a time otherwise; each pass reads the current buffer and writes the
// other, where the next pass reads it. Where the last pass would write more
// than B holds into B, the block first moves to the other buffer (at most the
// base block: no stage has run yet), so that the last pass writes A.
template <class T>
void OversamplingCascade<T>::upsample(StageList<T>& stages, std::size_t count) {
  if (count > stages.size()) foundation::fatal("oversampling cascade: stage index out of range");
  std::size_t passes = 0;
  for (std::size_t i = 0; i < count; ++passes) {
    i += i + 1 < count && pairs_up(stages, i) ? 2 : 1;
  }
  const bool ends_in_b = current_is_b_ != (passes % 2 == 1);
  if (ends_in_b && (current_len_ << count) > buffer_b_.size() && current_len_ <= buffer_b_.size()) {
    const std::vector<T>& from = current_is_b_ ? buffer_b_ : buffer_a_;
    std::vector<T>& to = current_is_b_ ? buffer_a_ : buffer_b_;
    std::copy_n(from.begin(), current_len_, to.begin());
    current_is_b_ = !current_is_b_;
  }
  for (std::size_t i = 0; i < count;) {
    const std::span<const T> source(current_is_b_ ? buffer_b_ : buffer_a_);
    const std::span<T> destination(current_is_b_ ? buffer_a_ : buffer_b_);
    const std::size_t f = current_len_;
    if (f > source.size() || f > destination.size() / 2) {
      foundation::fatal("oversampling cascade: block beyond capacity");
    }
    const bool pair = i + 1 < count && pairs_up(stages, i) && f <= destination.size() / 4 &&
                      stages[i]->upsample_with_next(*stages[i + 1], source.first(f), destination.first(4 * f));
    if (!pair) stages[i]->upsample(source.first(f), destination.first(2 * f));
    current_is_b_ = !current_is_b_;
    current_len_ = pair ? 4 * f : 2 * f;
    i += pair ? 2 : 1;
  }
}

// Two stages at a time where they can run together (downsample_with_previous),
// in place; the other buffer then keeps what it held.
template <class T>
void OversamplingCascade<T>::downsample(StageList<T>& stages, std::size_t count) {
  if (count > stages.size()) foundation::fatal("oversampling cascade: stage index out of range");
  for (std::size_t i = count; i > 0;) {
    std::vector<T>& source = current_is_b_ ? buffer_b_ : buffer_a_;
    std::vector<T>& destination = current_is_b_ ? buffer_a_ : buffer_b_;
    const std::size_t f = current_len_;
    const std::size_t h = f / 2;
    if (f > source.size() || h > destination.size()) {
      foundation::fatal("oversampling cascade: block beyond capacity");
    }
    // An odd count between the two would leave the first stage's last sample to it alone.
    if (i >= 2 && f % 4 == 0 && stages[i - 1] != stages[i - 2] &&
        stages[i - 1]->downsample_with_previous(*stages[i - 2], std::span<const T>(source).first(f),
                                                std::span<T>(source).first(f / 4))) {
      current_len_ = f / 4;
      i -= 2;
      continue;
    }
    stages[i - 1]->downsample(std::span<const T>(source).first(f), std::span<T>(destination).first(h));
    current_is_b_ = !current_is_b_;
    current_len_ = h;
    --i;
  }
}

template <class T>
std::span<T> OversamplingCascade<T>::current() {
  return std::span<T>(current_is_b_ ? buffer_b_ : buffer_a_).first(current_len_);
}

template <class T>
std::span<const T> OversamplingCascade<T>::current() const {
  return std::span<const T>(current_is_b_ ? buffer_b_ : buffer_a_).first(current_len_);
}

template class OversamplingCascade<float>;
template class OversamplingCascade<double>;

}  // namespace orlenby_oversampling
