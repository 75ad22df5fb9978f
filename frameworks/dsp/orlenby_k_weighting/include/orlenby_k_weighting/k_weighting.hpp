// K-weighting, the frequency weighting of loudness measurement: a high shelf
// of about +4 dB above 1.7 kHz, then a second-order high-pass at 38 Hz. Each
// stage is an analog prototype mapped to the sample rate by the bilinear
// transform, pre-warped at the stage's own frequency; at 48 kHz this gives
// the loudness standard's published coefficients.
#pragma once

#include <cmath>
#include <string_view>

namespace orlenby_k_weighting {

inline constexpr std::string_view kLogTarget = "orlenby_k_weighting";

// Shelf prototype: (Vh s^2 + Vb s / Q + 1) / (s^2 + s / Q + 1), s scaled to
// the shelf frequency, with Vh = 10^(gain / 20) and Vb = Vh^band_exponent.
inline constexpr double kShelfFrequencyHz = 1681.974450955533;
inline constexpr double kShelfGainDb = 3.999843853973347;
inline constexpr double kShelfQ = 0.7071752369554196;
inline constexpr double kShelfBandExponent = 0.4996667741545416;
// High-pass prototype: s^2 / (s^2 + s / Q + 1). Its numerator stays
// 1, -2, 1 after the transform (the standard's form), so its pass band sits
// a few hundredths of a dB above 0 dB, depending on the rate.
inline constexpr double kHighPassFrequencyHz = 38.13547087602444;
inline constexpr double kHighPassQ = 0.5003270373238773;

// Direct form I biquad; the feedback coefficients are normalised (a0 = 1).
struct Biquad {
  double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
  double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;

  double process(double x) noexcept {
    const double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = y;
    return y;
  }
  void clear() noexcept { x1 = x2 = y1 = y2 = 0.0; }
};

// One channel's K-weighting filter. Once a sample leaves it non-finite it
// keeps doing so until cleared.
struct KWeighting {
  Biquad shelf;
  Biquad high_pass;

  // The filter for `sample_rate` (Hz, positive), with cleared state.
  static KWeighting design(double sample_rate) noexcept;

  double process(double x) noexcept { return high_pass.process(shelf.process(x)); }
  void clear() noexcept {
    shelf.clear();
    high_pass.clear();
  }
};

}  // namespace orlenby_k_weighting
