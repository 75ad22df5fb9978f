// The kernels that shape one channel's top-rate block in place: the clip
// curve with inflator (static, curve-only ADAA or full ADAA) and the clip
// delta of the delta monitor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <variant>

#include "vantrel_dsp/shaping/clip_curve.hpp"

namespace vantrel_pro_core_device::shaping {

// What to do at the top rate for one call; records hold one entry per
// base-rate sample.
struct FiltersOnly {};

template <typename T>
struct Clip {
  std::span<const ClipCurveParams<T>> curves;
  std::span<const InflatorParams<T>> inflators;
  bool plain = true;  // static curve; false applies ADAA
  bool held = false;  // every record equals the first (same_curve, same_inflator)
};

template <typename T>
struct ClipDelta {
  std::span<const ClipCurveParams<T>> curves;
  bool held = false;  // every record equals the first (same_curve)
};

template <typename T>
using ShapingSettings = std::variant<FiltersOnly, Clip<T>, ClipDelta<T>>;

enum class ClipActivity : std::uint8_t { None = 0, SoftClip = 1, Ceiling = 2 };

struct ShapingReport {
  double gain_reduction_db = 0.0;  // at least 0
  std::uint8_t activity = 0;       // a ClipActivity value
};

// Where the ADAA paths take each sample's interval. Without look-ahead
// (`ahead` empty): trailing, from the previous sample to this one, half a
// sample late (the compensated decimation filters of the oversampled routes
// take that lag off). With it (factor 1, where the engine delays by a sample
// to have it): centred on the sample, between the one before and ahead[i],
// the one after samples[i]; `ahead` is then as long as `samples`.
template <typename T>
using LookAhead = std::span<const T>;

// Top-rate samples per settings record: one base-rate sample's worth, or the
// whole block at factor 1 with ADAA when the settings allow it.
template <typename T>
std::size_t shaping_chunk(const ShapingSettings<T>& settings, std::uint32_t factor, std::size_t n, bool plain);

// Shapes `samples` in place. `delta`, when given (same length), receives the
// shaped sample minus its reference: x on the static path and with a centred
// interval, (x1 + x) / 2 on the trailing ADAA paths, and exactly 0 while an
// inflator-free signal stays linear. With a centred interval an inflator-free
// sample at or below the knee, like its two neighbours and the three samples
// before it, is x itself. Without `shaped`, only `delta` is wanted: the
// samples may then be left as they came.
template <typename T>
ShapingReport clip_kernel(std::span<T> samples, std::optional<std::span<T>> delta, const Clip<T>& settings,
                          std::size_t chunk, T& adaa_previous, ShapingState& state, LookAhead<T> ahead = {},
                          bool shaped = true);

// Replaces `samples` by curve(x) - x (plain), the trailing curve-only ADAA
// output minus (x1 + x) / 2, or the centred one minus x (exactly 0 where the
// clip kernel keeps x). `recent` is the channel's, as the clip kernel's
// state.recent.
template <typename T>
void clip_delta_kernel(std::span<T> samples, std::span<const ClipCurveParams<T>> curves, std::size_t chunk, bool plain,
                       T& adaa_previous, RecentPeaks& recent, LookAhead<T> ahead = {});

}  // namespace vantrel_pro_core_device::shaping
