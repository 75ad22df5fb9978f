#include "orlenby_loudness_match/loudness_match.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

namespace orlenby_loudness_match {

KWeighting KWeighting::design(double fs) noexcept {
  KWeighting k;
  {
    // High shelf, about +4 dB above 1.5 kHz.
    const double w0 = 10568.157157295249 / fs;
    const double a = 1.2589140960092773;
    const double a_minus_1 = 0.2589140960092773;
    const double a_plus_1 = 2.2589140960092773;
    const double two_sqrt_a = 2.2440268233773653;
    const double two_a = 2.5178281920185546;
    const double cos_w0 = std::cos(w0);
    const double alpha = std::sin(w0) / 1.4143504739108386;
    const double b0 = a * (a_plus_1 + a_minus_1 * cos_w0 + two_sqrt_a * alpha);
    const double b1 = -two_a * (a_minus_1 + a_plus_1 * cos_w0);
    const double b2 = a * (a_plus_1 + a_minus_1 * cos_w0 - two_sqrt_a * alpha);
    const double a0 = a_plus_1 - a_minus_1 * cos_w0 + two_sqrt_a * alpha;
    const double a1 = 2.0 * (a_minus_1 - a_plus_1 * cos_w0);
    const double a2 = a_plus_1 - a_minus_1 * cos_w0 - two_sqrt_a * alpha;
    k.shelf = Biquad{b0 / a0, b1 / a0, b2 / a0, a1 / a0, a2 / a0};
  }
  {
    // High-pass at about 38 Hz.
    const double w0 = 239.61223029133674 / fs;
    const double cos_w0 = std::cos(w0);
    const double alpha = std::sin(w0) / 1.0006540746507906;
    const double b0 = (1.0 + cos_w0) / 2.0;
    const double b1 = -(1.0 + cos_w0);
    const double a0 = 1.0 + alpha;
    const double a1 = -2.0 * cos_w0;
    const double a2 = 1.0 - alpha;
    k.high_pass = Biquad{b0 / a0, b1 / a0, b0 / a0, a1 / a0, a2 / a0};
  }
  return k;
}

namespace {

// A sample that leaves the filter non-finite resets the filter and adds no energy.
double filtered(KWeighting& k, double x) noexcept {
  const double y = k.process(x);
  if (std::isfinite(y) && std::isfinite(k.high_pass.s1) && std::isfinite(k.shelf.s1)) return y;
  k.shelf.s1 = k.shelf.s2 = k.high_pass.s1 = k.high_pass.s2 = 0.0;
  return 0.0;
}

}  // namespace

LoudnessMatch::LoudnessMatch(double sample_rate, std::uint64_t max_block_length)
    : energy_a_(max_block_length, 0.0), energy_b_(max_block_length, 0.0) {
  const KWeighting k = KWeighting::design(sample_rate);
  filters_.fill(k);
  const double blocks = std::round(sample_rate / 10.0);
  block_length_ = blocks >= 1.0 ? (blocks < 1.8e19 ? static_cast<std::uint64_t>(blocks) : UINT64_MAX) : 1;
}

void LoudnessMatch::push_sample(std::uint64_t channel, std::uint64_t index, double a, double b) noexcept {
  if (channel > 1 || index >= energy_a_.size()) return;
  const double ka = filtered(filters_[channel], a);
  const double kb = filtered(filters_[2 + channel], b);
  energy_a_[index] += ka * ka;
  energy_b_[index] += kb * kb;
  channel_mask_ = static_cast<std::uint8_t>(channel_mask_ | (1u << channel));
}

void LoudnessMatch::end_block(std::uint64_t n) noexcept {
  channel_count_ = std::max<std::uint32_t>(channel_count_, static_cast<std::uint32_t>(std::popcount(channel_mask_)));
  channel_mask_ = 0;
  const std::uint64_t count = std::min<std::uint64_t>(n, energy_a_.size());
  for (std::uint64_t i = 0; i < count; ++i) {
    block_energy_a_ += energy_a_[i];
    energy_a_[i] = 0.0;
    block_energy_b_ += energy_b_[i];
    energy_b_[i] = 0.0;
    if (++block_fill_ < block_length_) continue;
    const double mean_square =
        block_energy_b_ / (static_cast<double>(block_length_) * static_cast<double>(std::max<std::uint32_t>(channel_count_, 1)));
    if (mean_square >= kGate) {
      history_[history_write_] = Entry{block_energy_a_, block_energy_b_};
      history_write_ = (history_write_ + 1) % kHistoryLength;
      history_fill_ = std::min<std::uint64_t>(history_fill_ + 1, kHistoryLength);
    }
    channel_count_ = 0;
    block_energy_a_ = 0.0;
    block_energy_b_ = 0.0;
    block_fill_ = 0;
  }
}

std::optional<double> LoudnessMatch::gain_db() const noexcept {
  if (history_fill_ < kHistoryLength) return std::nullopt;
  double sum_a = 0.0;
  double sum_b = 0.0;
  for (const Entry& e : history_) sum_a += e.energy_a;
  for (const Entry& e : history_) sum_b += e.energy_b;
  const double db = 10.0 * std::log10(std::max(sum_a, 2.2250738585072014e-308) / sum_b);
  if (!(db >= -kMaxGainDb)) return std::isnan(db) ? std::optional<double>{} : -kMaxGainDb;
  return std::min(db, kMaxGainDb);
}

}  // namespace orlenby_loudness_match
