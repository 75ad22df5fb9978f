// Half-band filter design: every coefficient is computed from a few constants.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace orlenby_oversampling {

inline constexpr std::string_view kLogTarget = "orlenby_oversampling";

inline constexpr double kPi = 3.141592653589793;
inline constexpr double kTwoPi = 6.283185307179586;

// Kaiser window shape parameter for a stop-band attenuation in dB.
double kaiser_beta(double attenuation_db);

// Modified Bessel function of the first kind, order 0, summed until the series stops changing.
double bessel_i0(double x);

// Odd-length Kaiser-windowed low-pass kernel whose ideal taps come from numerical integration.
// `cutoff` is in cycles per sample; a positive `tap_shift` makes the kernel respond earlier;
// `droop_factor` divides the pass band by cos(w / droop_factor). Taps sum to 1.
std::vector<double> design_windowed_fir(std::size_t taps, double cutoff, double attenuation_db, double tap_shift,
                                        std::optional<double> droop_factor);

// The `n` distinct side coefficients of a Kaiser half-band kernel of 4n - 1 taps, outermost
// first, summing to 0.5.
std::vector<double> design_kaiser_halfband(std::size_t n, double attenuation_db);

// The same design with the window's beta given directly.
std::vector<double> kaiser_halfband_with_beta(std::size_t n, double beta);

// All-pass coefficients of a two-branch polyphase half-band filter; even indices belong to the
// first branch, odd indices to the second. `transition` is a fraction of the sampling rate.
std::vector<double> design_iir_halfband(std::size_t n_coefs, double transition);

// Phase delay, in samples of the filter's rate, of the filter designed above at frequency `f`
// (fraction of the sampling rate, 0 <= f < 0.5).
double iir_phase_delay(std::span<const double> coefficients, double f);

}  // namespace orlenby_oversampling
