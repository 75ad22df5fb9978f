// The shaping records of a range as the stages that read them need them: each
// stage takes the records of the input sample it is processing. The
// oversampled block an engine shapes lags its input by the engine's shaping
// delay, and the wet signal the strict ceiling limits lags it by the route's
// whole latency, so both read the records that many samples back.
//
// Owned by the processor's state of one sample type; audio thread only. All
// storage is allocated at construction.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "vantrel_dsp/shaping/clip_curve.hpp"

namespace vantrel_pro_core_device::processor {

using shaping::ClipCurveParams;
using shaping::InflatorParams;

template <class T>
class RecordDelay {
 public:
  // How far back each reader looks, in base-rate samples.
  struct Lags {
    std::uint64_t shaping = 0;  // the engines' shaping
    std::uint64_t ceiling = 0;  // the strict ceiling
  };

  // Lags up to `max_lag`, ranges up to `max_range` samples.
  RecordDelay(std::uint64_t max_lag, std::uint64_t max_range)
      : max_lag_(max_lag),
        mask_(std::bit_ceil(max_lag + 1) - 1),
        curves_ring_(mask_ + 1),
        inflators_ring_(mask_ + 1),
        shaping_curves_(max_range),
        shaping_inflators_(max_range),
        ceiling_curves_(max_range) {}

  // Takes the n records of a range. The samples before `split` are read
  // with the lags `before`, the rest with `after`. Lags above the maximum
  // read as the maximum. The first range after construction or clear()
  // plays as if its first records had always been in force. With
  // `one_record`, each of the two spans holds one record throughout.
  void push(std::span<const ClipCurveParams<T>> curves, std::span<const InflatorParams<T>> inflators, std::uint64_t n,
            Lags before, Lags after, std::uint64_t split, bool one_record = false) noexcept {
    n = std::min<std::uint64_t>({n, curves.size(), inflators.size(), shaping_curves_.size()});
    if (n == 0) return;
    if (!primed_) {
      std::ranges::fill(curves_ring_, curves[0]);
      std::ranges::fill(inflators_ring_, inflators[0]);
      last_curve_ = curves[0];
      last_inflator_ = inflators[0];
      steady_ = max_lag_ + 1;
      primed_ = true;
    }
    // Held records (no automation): every lag reads what the range holds.
    if (steady_ > max_lag_ && all_held(curves, inflators, one_record ? 1 : n)) {
      curves_view_ = curves.first(n);
      inflators_view_ = inflators.first(n);
      ceiling_view_ = curves.first(n);
      held_ = true;
      return;
    }
    held_ = false;
    for (std::uint64_t i = 0; i < n; ++i) {
      const Lags& lags = i < split ? before : after;
      const ClipCurveParams<T>& c = curves[i];
      const InflatorParams<T>& f = inflators[i];
      steady_ = same_curve(c, last_curve_) && same_inflator(f, last_inflator_) ? steady_ + 1 : 0;
      last_curve_ = c;
      last_inflator_ = f;
      curves_ring_[write_ & mask_] = c;
      inflators_ring_[write_ & mask_] = f;
      const std::uint64_t shaping = write_ - std::min(lags.shaping, max_lag_);
      shaping_curves_[i] = curves_ring_[shaping & mask_];
      shaping_inflators_[i] = inflators_ring_[shaping & mask_];
      ceiling_curves_[i] = curves_ring_[(write_ - std::min(lags.ceiling, max_lag_)) & mask_];
      ++write_;
    }
    curves_view_ = std::span<const ClipCurveParams<T>>(shaping_curves_.data(), n);
    inflators_view_ = std::span<const InflatorParams<T>>(shaping_inflators_.data(), n);
    ceiling_view_ = std::span<const ClipCurveParams<T>>(ceiling_curves_.data(), n);
  }

  // The records of the last range, as the engines shape with them.
  std::span<const ClipCurveParams<T>> shaping_curves() const noexcept { return curves_view_; }
  std::span<const InflatorParams<T>> shaping_inflators() const noexcept { return inflators_view_; }
  // True when every record of the last range equals its first (same_curve,
  // same_inflator): the engines may read the first for all.
  bool shaping_held() const noexcept { return held_; }
  // The records of the last range whose ceiling the strict ceiling limits with.
  std::span<const ClipCurveParams<T>> ceiling_curves() const noexcept { return ceiling_view_; }

  // Forgets the past records. No allocation.
  void clear() noexcept { primed_ = false; }

  // Takes the history of the other sample type's twin, converted.
  template <class S>
  void copy_state_from(const RecordDelay<S>& other) noexcept {
    const std::size_t n = std::min(curves_ring_.size(), other.curves_ring_.size());
    for (std::size_t i = 0; i < n; ++i) {
      curves_ring_[i] = other.curves_ring_[i].template cast<T>();
      inflators_ring_[i] = other.inflators_ring_[i].template cast<T>();
    }
    last_curve_ = other.last_curve_.template cast<T>();
    last_inflator_ = other.last_inflator_.template cast<T>();
    write_ = other.write_;
    steady_ = other.steady_;
    primed_ = other.primed_;
  }

 private:
  template <class>
  friend class RecordDelay;

  bool all_held(std::span<const ClipCurveParams<T>> curves, std::span<const InflatorParams<T>> inflators,
                std::uint64_t n) const noexcept {
    for (std::uint64_t i = 0; i < n; ++i) {
      if (!same_curve(curves[i], last_curve_) || !same_inflator(inflators[i], last_inflator_)) return false;
    }
    return true;
  }

  std::uint64_t max_lag_;
  std::uint64_t mask_;
  std::vector<ClipCurveParams<T>> curves_ring_;
  std::vector<InflatorParams<T>> inflators_ring_;
  std::vector<ClipCurveParams<T>> shaping_curves_;
  std::vector<InflatorParams<T>> shaping_inflators_;
  std::vector<ClipCurveParams<T>> ceiling_curves_;
  std::span<const ClipCurveParams<T>> curves_view_;
  std::span<const InflatorParams<T>> inflators_view_;
  std::span<const ClipCurveParams<T>> ceiling_view_;
  ClipCurveParams<T> last_curve_{};
  InflatorParams<T> last_inflator_{};
  std::uint64_t write_ = 0;
  std::uint64_t steady_ = 0;  // trailing records equal to the last, counted up to past max_lag_
  bool primed_ = false;
  bool held_ = false;  // the last range took the held path
};

}  // namespace vantrel_pro_core_device::processor
