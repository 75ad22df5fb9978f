/*
 * Runs a block of samples up and down through lists of 2x filter stages, using two work buffers, A
 * and its half-sized partner B, whose roles swap as passes run. A block enters through prepare(),
 * which makes A current; each run then starts from wherever the previous one left the signal,
 * tracked by current_is_b_ and current_len_. Two cascades can advance in lockstep, one stage of
 * each per pass, and fall back to separate runs when their lengths differ. Capacity and stage
 * counts are checked before a stage touches a buffer, and a violation ends in foundation::fatal.
 */
#include "orlenby_oversampling/cascade.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

#include "foundation/fatal.hpp"

namespace orlenby_oversampling {

namespace {

// Whether stages i and i + 1 run up as one pass.
template <class T>
bool pairs_up(const StageList<T>& stages, std::size_t i) {
  // One stage object listed twice in a row cannot pair with itself, since both halves of the pass
  // would work on the same memory.
  return stages[i] != stages[i + 1] && stages[i]->runs_with_next(*stages[i + 1]);
}

}  // namespace

// For 64 samples at factor 8, A takes 512 values and B 256, so 768 in all. At factor 1 B is empty.
template <class T>
std::size_t OversamplingCascade<T>::storage_size(std::size_t max_block, std::size_t max_factor) {
  if (!std::has_single_bit(max_factor)) {
    foundation::fatal("assertion failed: max_factor.is_power_of_two()");
  }
  // Dividing keeps the test itself from overflowing, and a zero block is excluded first because it
  // would be the divisor. Keeping the product within half the size_t range leaves room for the
  // extra half added for B.
  if (max_block != 0 && max_factor > std::numeric_limits<std::size_t>::max() / 2 / max_block) {
    foundation::fatal("oversampling capacity overflow");
  }
  // A holds the base block and the top rate; B whatever lies between, at
  // most half of it.
  const std::size_t capacity = max_block * max_factor;
  return capacity + (max_factor > 1 ? capacity / 2 : 0);
}

// The spans point into owned_, so the vector must not be resized afterwards.
template <class T>
OversamplingCascade<T>::OversamplingCascade(std::size_t max_block, std::size_t max_factor)
    : owned_(storage_size(max_block, max_factor), T{0}) {
  buffer_a_ = std::span<T>(owned_).first(max_block * max_factor);
  buffer_b_ = std::span<T>(owned_).subspan(buffer_a_.size());
}

template <class T>
OversamplingCascade<T>::OversamplingCascade(std::size_t max_block, std::size_t max_factor, std::span<T> storage) {
  if (storage.size() < storage_size(max_block, max_factor)) {
    foundation::fatal("oversampling cascade: storage below capacity");
  }
  buffer_a_ = storage.first(max_block * max_factor);
  // B is cut to its computed size even when the storage is longer, so the capacity tests against B
  // behave as they do with owned storage.
  buffer_b_ = storage.subspan(buffer_a_.size(), storage_size(max_block, max_factor) - buffer_a_.size());
}

// The samples are not cleared: they hold whatever earlier runs left, so the caller has to write
// all n. The limit is the whole of A, so a block already at the top rate can be placed here for
// downsample().
template <class T>
std::span<T> OversamplingCascade<T>::prepare(std::size_t n) {
  if (n > buffer_a_.size()) foundation::fatal("oversampling cascade: block beyond capacity");
  current_is_b_ = false;
  current_len_ = n;
  return std::span<T>(buffer_a_).first(n);
}

template <class T>
void OversamplingCascade<T>::settle_for(std::size_t passes, std::size_t count) {
  // Each pass flips the buffer, so an odd number ends in the other one and an even number in the
  // same one. With A = 512 and B = 256, 64 samples through three single passes would go B 128, A
  // 256, B 512, which does not fit. Moved to B first, they go A 128, B 256, A 512.
  const bool ends_in_b = current_is_b_ != (passes % 2 == 1);
  // The last condition guards the copy from A into a smaller B. A block too long for that stays
  // put and is left to the capacity test of the run.
  if (ends_in_b && (current_len_ << count) > buffer_b_.size() && current_len_ <= buffer_b_.size()) {
    std::copy_n(source().begin(), current_len_, destination().begin());
    current_is_b_ = !current_is_b_;
  }
}

// Two stages at a time where they can run together (upsample_with_next),
// one at a time otherwise; each pass reads the current buffer and writes the
// other, where the next pass reads it. Where the last pass would write more
// than B holds into B, the block first moves to the other buffer (at most the
// base block: no stage has run yet), so that the last pass writes A.
template <class T>
void OversamplingCascade<T>::upsample(StageList<T>& stages, std::size_t count) {
  if (count > stages.size()) foundation::fatal("oversampling cascade: stage index out of range");
  // Passes are counted with the same pairing test the run uses, because their parity decides the
  // starting buffer. Three stages whose first two pair make two passes, not three.
  std::size_t passes = 0;
  for (std::size_t i = 0; i < count; ++passes) {
    i += i + 1 < count && pairs_up(stages, i) ? 2 : 1;
  }
  settle_for(passes, count);
  for (std::size_t i = 0; i < count;) {
    const std::span<const T> source(current_is_b_ ? buffer_b_ : buffer_a_);
    const std::span<T> destination(current_is_b_ ? buffer_a_ : buffer_b_);
    const std::size_t f = current_len_;
    // Halving the destination size instead of doubling f avoids overflow.
    if (f > source.size() || f > destination.size() / 2) {
      foundation::fatal("oversampling cascade: block beyond capacity");
    }
    const bool pair = i + 1 < count && pairs_up(stages, i) && f <= destination.size() / 4 &&
                      stages[i]->upsample_with_next(*stages[i + 1], source.first(f), destination.first(4 * f));
    // Also reached when upsample_with_next returned false; it has then done nothing, so the stage
    // still starts from its old memory.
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
    const std::span<T> source = current_is_b_ ? buffer_b_ : buffer_a_;
    const std::span<T> destination = current_is_b_ ? buffer_a_ : buffer_b_;
    const std::size_t f = current_len_;
    // Halving rounds down, which is why a pair needs f divisible by 4. With f = 6, the higher
    // stage alone turns 6 samples into 3, while a paired pass for f / 4 = 1 output would take in
    // only 4 and leave that stage's memory behind.
    const std::size_t h = f / 2;
    if (f > source.size() || h > destination.size()) {
      foundation::fatal("oversampling cascade: block beyond capacity");
    }
    // An odd count between the two would leave the first stage's last sample to it alone.
    if (i >= 2 && f % 4 == 0 && stages[i - 1] != stages[i - 2] &&
        stages[i - 1]->downsample_with_previous(*stages[i - 2], std::span<const T>(source).first(f),
                                                std::span<T>(source).first(f / 4))) {
      // The result sits at the front of the same buffer, so only the length changes and
      // current_is_b_ must not flip.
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

// One pass per stage, so both cascades end where `count` passes leave them.
template <class T>
void OversamplingCascade<T>::upsample_beside(OversamplingCascade& other, StageList<T>& stages,
                                             StageList<T>& other_stages, std::size_t count) {
  if (count > stages.size() || count > other_stages.size()) {
    foundation::fatal("oversampling cascade: stage index out of range");
  }
  // Side-by-side stages need equal counts, so unequal blocks run one cascade after the other.
  if (current_len_ != other.current_len_) {
    upsample(stages, count);
    other.upsample(other_stages, count);
    return;
  }
  // Stages are not paired here, so passes equal stages. Each cascade settles for itself, as one
  // may be in A while the other is in B.
  settle_for(count, count);
  other.settle_for(count, count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t f = current_len_;
    const std::span<const T> in(source()), other_in(other.source());
    const std::span<T> out(destination()), other_out(other.destination());
    if (f > in.size() || f > out.size() / 2 || f > other_in.size() || f > other_out.size() / 2) {
      foundation::fatal("oversampling cascade: block beyond capacity");
    }
    if (!stages[i]->upsample_beside(*other_stages[i], in.first(f), out.first(2 * f), other_in.first(f),
                                    other_out.first(2 * f))) {
      stages[i]->upsample(in.first(f), out.first(2 * f));
      other_stages[i]->upsample(other_in.first(f), other_out.first(2 * f));
    }
    // Both flip together only after both outputs are written, keeping the lengths equal for the
    // next stage.
    for (OversamplingCascade* cascade : {this, &other}) {
      cascade->current_is_b_ = !cascade->current_is_b_;
      cascade->current_len_ = 2 * f;
    }
  }
}

template <class T>
void OversamplingCascade<T>::upsample_shared(OversamplingCascade& other, StageList<T>& stages,
                                             StageList<T>& other_stages, std::size_t count) {
  if (count > stages.size() || count > other_stages.size()) {
    foundation::fatal("oversampling cascade: stage index out of range");
  }
  // The comparison is of bits, not values: 0.0 and -0.0 count as different, and identical NaNs
  // count as equal.
  bool shared = current_len_ == other.current_len_ &&
                std::memcmp(current().data(), other.current().data(), current_len_ * sizeof(T)) == 0;
  // Memories are compared before anything runs, because upsample() changes those of this cascade.
  for (std::size_t i = 0; shared && i < count; ++i) {
    shared = stages[i] != other_stages[i] && stages[i]->upsampler_matches(*other_stages[i]);
  }
  if (!shared) {
    upsample_beside(other, stages, other_stages, count);
    return;
  }
  upsample(stages, count);
  for (std::size_t i = 0; i < count; ++i) {
    // By now this cascade's memories have advanced, so falling back to a separate run is no longer
    // possible and a refusal has to stop the program.
    if (!stages[i]->copy_upsampler_to(*other_stages[i])) foundation::fatal("matching stages take one memory");
  }
  const std::span<const T> top = current();
  if (top.size() > other.buffer_a_.size()) foundation::fatal("oversampling cascade: block beyond capacity");
  // The copy goes to the other's A whichever buffer holds the signal here, since A is the one
  // sized for the top rate.
  std::copy(top.begin(), top.end(), other.buffer_a_.begin());
  other.current_is_b_ = false;
  other.current_len_ = top.size();
}

template <class T>
void OversamplingCascade<T>::downsample_beside(OversamplingCascade& other, StageList<T>& stages,
                                               StageList<T>& other_stages, std::size_t count) {
  if (count > stages.size() || count > other_stages.size()) {
    foundation::fatal("oversampling cascade: stage index out of range");
  }
  if (current_len_ != other.current_len_) {
    downsample(stages, count);
    other.downsample(other_stages, count);
    return;
  }
  // The last stage runs first. No settling is needed on the way down, as each pass writes only
  // half of what it reads.
  for (std::size_t i = count; i > 0; --i) {
    const std::size_t f = current_len_;
    const std::size_t h = f / 2;
    const std::span<const T> in(source()), other_in(other.source());
    const std::span<T> out(destination()), other_out(other.destination());
    if (f > in.size() || h > out.size() || f > other_in.size() || h > other_out.size()) {
      foundation::fatal("oversampling cascade: block beyond capacity");
    }
    if (!stages[i - 1]->downsample_beside(*other_stages[i - 1], in.first(f), out.first(h), other_in.first(f),
                                          other_out.first(h))) {
      stages[i - 1]->downsample(in.first(f), out.first(h));
      other_stages[i - 1]->downsample(other_in.first(f), other_out.first(h));
    }
    for (OversamplingCascade* cascade : {this, &other}) {
      cascade->current_is_b_ = !cascade->current_is_b_;
      cascade->current_len_ = h;
    }
  }
}

template <class T>
std::optional<std::array<std::span<const T>, 2>> OversamplingCascade<T>::downsample_aside_beside(
    OversamplingCascade& other, StageList<T>& stages, StageList<T>& other_stages, std::size_t count) {
  if (count > stages.size() || count > other_stages.size()) {
    foundation::fatal("oversampling cascade: stage index out of range");
  }
  // The length must halve evenly at every stage: 512 >> 3 << 3 gives 512 back, but 500 gives 496
  // and is refused. This and the in-place test come before the first pass, so a refusal leaves the
  // filter memories unchanged.
  if (current_len_ != other.current_len_ || (count > 0 && (current_len_ >> count) << count != current_len_)) {
    return std::nullopt;
  }
  for (std::size_t i = 0; i < count; ++i) {
    if (!stages[i]->downsamples_in_place() || !other_stages[i]->downsamples_in_place()) return std::nullopt;
  }
  std::span<const T> in(current()), other_in(other.current());
  // The other buffer of each holds half of what the current one holds: A
  // holds the whole block, B half of the top rate.
  const std::span<T> out(destination()), other_out(other.destination());
  if (in.size() / 2 > out.size() || other_in.size() / 2 > other_out.size()) {
    foundation::fatal("oversampling cascade: block beyond capacity");
  }
  // The first pass reads the current buffer and writes the other; from then on input and output
  // start at the same place. The cascades' own position and length stay untouched, though the
  // stages' downsampler memories do advance.
  for (std::size_t i = count; i > 0; --i) {
    const std::size_t h = in.size() / 2;
    if (!stages[i - 1]->downsample_beside(*other_stages[i - 1], in, out.first(h), other_in, other_out.first(h))) {
      stages[i - 1]->downsample(in, out.first(h));
      other_stages[i - 1]->downsample(other_in, other_out.first(h));
    }
    in = out.first(h);
    other_in = other_out.first(h);
  }
  // These spans view the non-current buffers, so later passes may overwrite them. With count 0
  // they are the current signals themselves.
  return std::array<std::span<const T>, 2>{in, other_in};
}

// The span stays on the buffer that is current at the call; after a pass that flips, it has to be
// fetched again.
template <class T>
std::span<T> OversamplingCascade<T>::current() {
  return std::span<T>(current_is_b_ ? buffer_b_ : buffer_a_).first(current_len_);
}

template <class T>
std::span<const T> OversamplingCascade<T>::current() const {
  return std::span<const T>(current_is_b_ ? buffer_b_ : buffer_a_).first(current_len_);
}

// The member templates are defined in this source file, so users of the header link against these
// two instantiations.
template class OversamplingCascade<float>;
template class OversamplingCascade<double>;

}  // namespace orlenby_oversampling
