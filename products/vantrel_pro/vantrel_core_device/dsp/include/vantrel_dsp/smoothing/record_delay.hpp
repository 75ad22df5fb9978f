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
    // Each reader's records: the samples before `split` with the lags
    // `before`, the rest with `after`, read before the range enters the ring.
    const std::uint64_t cut = std::min(split, n);
    delayed(shaping_curves_, curves_ring_, curves, 0, cut, before.shaping);
    delayed(shaping_curves_, curves_ring_, curves, cut, n, after.shaping);
    delayed(shaping_inflators_, inflators_ring_, inflators, 0, cut, before.shaping);
    delayed(shaping_inflators_, inflators_ring_, inflators, cut, n, after.shaping);
    delayed(ceiling_curves_, curves_ring_, curves, 0, cut, before.ceiling);
    delayed(ceiling_curves_, curves_ring_, curves, cut, n, after.ceiling);
    count_steady(curves, inflators, n);
    // The range's records enter the ring; of a range longer than the ring,
    // its last records alone stay.
    const std::uint64_t size = mask_ + 1;
    for (std::uint64_t i = n - std::min(n, size); i < n;) {
      const std::uint64_t at = (write_ + i) & mask_;
      const std::uint64_t stretch = std::min(n - i, size - at);
      std::copy_n(curves.begin() + static_cast<std::ptrdiff_t>(i), stretch,
                  curves_ring_.begin() + static_cast<std::ptrdiff_t>(at));
      std::copy_n(inflators.begin() + static_cast<std::ptrdiff_t>(i), stretch,
                  inflators_ring_.begin() + static_cast<std::ptrdiff_t>(at));
      i += stretch;
    }
    write_ += n;
    last_curve_ = curves[n - 1];
    last_inflator_ = inflators[n - 1];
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

  // out[i] for from <= i < to: the record `lag` samples before sample i of
  // the range (`now`), from the ring where that lies before the range. The
  // ring has not yet taken the range: a lag below its size never reads a
  // place the range overwrites.
  template <class R>
  void delayed(std::vector<R>& out, const std::vector<R>& ring, std::span<const R> now, std::uint64_t from,
               std::uint64_t to, std::uint64_t lag) const noexcept {
    lag = std::min(lag, max_lag_);
    std::uint64_t i = from;
    while (i < to && i < lag) {
      const std::uint64_t at = (write_ + i - lag) & mask_;
      const std::uint64_t stretch = std::min(to, lag) - i;
      const std::uint64_t piece = std::min(stretch, mask_ + 1 - at);
      std::copy_n(ring.begin() + static_cast<std::ptrdiff_t>(at), piece, out.begin() + static_cast<std::ptrdiff_t>(i));
      i += piece;
    }
    if (i < to) {
      std::copy_n(now.begin() + static_cast<std::ptrdiff_t>(i - lag), to - i,
                  out.begin() + static_cast<std::ptrdiff_t>(i));
    }
  }

  // steady_ after the n records of a range: the trailing records each equal
  // to the one before, counted on from the last range's where the whole
  // range equals its last record.
  void count_steady(std::span<const ClipCurveParams<T>> curves, std::span<const InflatorParams<T>> inflators,
                    std::uint64_t n) noexcept {
    std::uint64_t equal = 0;
    while (equal + 1 < n && same_curve(curves[n - 1 - equal], curves[n - 2 - equal]) &&
           same_inflator(inflators[n - 1 - equal], inflators[n - 2 - equal])) {
      ++equal;
    }
    if (equal + 1 == n && same_curve(curves[0], last_curve_) && same_inflator(inflators[0], last_inflator_)) {
      steady_ += n;
    } else {
      steady_ = equal;
    }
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
