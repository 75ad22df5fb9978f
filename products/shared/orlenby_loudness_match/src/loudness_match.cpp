#include "orlenby_loudness_match/loudness_match.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

namespace orlenby_loudness_match {

namespace {

// A sample that leaves the filter non-finite resets the filter and adds no
// energy. The filter's state is its recent inputs and outputs, so a finite
// output means a finite state.
double filtered(orlenby_k_weighting::KWeighting& k, double x) noexcept {
  const double y = k.process(x);
  if (std::isfinite(y)) return y;
  k.clear();
  return 0.0;
}

}  // namespace

LoudnessMatch::LoudnessMatch(double sample_rate, std::uint64_t max_block_length)
    : energy_a_(max_block_length, 0.0), energy_b_(max_block_length, 0.0) {
  filters_.fill(orlenby_k_weighting::KWeighting::design(sample_rate));
  const double blocks = std::round(sample_rate / 10.0);
  block_length_ = blocks >= 1.0 ? (blocks < 1.8e19 ? static_cast<std::uint64_t>(blocks) : UINT64_MAX) : 1;
}

void LoudnessMatch::push_both(std::uint64_t i, double a0, double a1, double b0, double b1) noexcept {
  const double ka0 = filtered(filters_[0], a0);
  const double ka1 = filtered(filters_[1], a1);
  const double kb0 = filtered(filters_[2], b0);
  const double kb1 = filtered(filters_[3], b1);
  add_energies(i, ka0, ka1, kb0, kb1);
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
    const double mean_square = block_energy_b_ / (static_cast<double>(block_length_) *
                                                  static_cast<double>(std::max<std::uint32_t>(channel_count_, 1)));
    if (mean_square >= kGate) {
      history_[history_write_] = Entry{block_energy_a_, block_energy_b_};
      history_write_ = (history_write_ + 1) % kHistoryLength;
      history_fill_ = std::min<std::uint64_t>(history_fill_ + 1, kHistoryLength);
      gain_db_ = measured_gain_db();
    }
    channel_count_ = 0;
    block_energy_a_ = 0.0;
    block_energy_b_ = 0.0;
    block_fill_ = 0;
  }
}

std::optional<double> LoudnessMatch::measured_gain_db() const noexcept {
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
