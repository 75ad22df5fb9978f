/*
 * Computes both filter stages' coefficients for a given sample rate in closed form; the returned
 * filter's memory is zero from its member defaults.
 */
#include "orlenby_k_weighting/k_weighting.hpp"

#include <numbers>

namespace orlenby_k_weighting {

KWeighting KWeighting::design(double fs) noexcept {
  KWeighting f;
  {
    // Pre-warped frequency: at 48000 Hz this is tan(0.1101), about 0.1105.
    const double k = std::tan(std::numbers::pi * kShelfFrequencyHz / fs);
    const double q = kShelfQ;
    const double vh = std::pow(10.0, kShelfGainDb / 20.0);
    const double vb = std::pow(vh, kShelfBandExponent);
    // Dividing the coefficients by a0 gives the normalised form that the biquad's process()
    // assumes.
    const double a0 = 1.0 + k / q + k * k;
    f.shelf.b0 = (vh + vb * k / q + k * k) / a0;
    f.shelf.b1 = 2.0 * (k * k - vh) / a0;
    f.shelf.b2 = (vh - vb * k / q + k * k) / a0;
    f.shelf.a1 = 2.0 * (k * k - 1.0) / a0;
    f.shelf.a2 = (1.0 - k / q + k * k) / a0;
  }
  {
    const double k = std::tan(std::numbers::pi * kHighPassFrequencyHz / fs);
    const double q = kHighPassQ;
    const double a0 = 1.0 + k / q + k * k;
    f.high_pass.b0 = 1.0;
    f.high_pass.b1 = -2.0;
    f.high_pass.b2 = 1.0;
    f.high_pass.a1 = 2.0 * (k * k - 1.0) / a0;
    f.high_pass.a2 = (1.0 - k / q + k * k) / a0;
  }
  return f;
}

}  // namespace orlenby_k_weighting
