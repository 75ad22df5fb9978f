// Live parameter values and processing settings shared by the device (main
// thread) and the processor (audio thread), as lock-free atomic cells.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

#include "vantrel_parameters/modes.hpp"
#include "vantrel_parameters/parameter_set.hpp"

namespace vantrel_pro_core_device::params {

// The normalised values (0..1) of every parameter at one moment, by id.
struct ParameterSnapshot {
  std::array<double, kParamCount> values{};

  double& operator[](std::uint32_t id) noexcept { return values[id]; }
  double operator[](std::uint32_t id) const noexcept { return values[id]; }
};

class ParameterStore {
 public:
  ParameterStore() noexcept;
  ParameterStore(const ParameterStore&) = delete;
  ParameterStore& operator=(const ParameterStore&) = delete;

  static std::shared_ptr<ParameterStore> create() { return std::make_shared<ParameterStore>(); }

  // Normalised value of parameter `id` (0..9); 0 for other ids.
  double value(std::uint32_t id) const noexcept {
    return id < kParamCount ? values_[id].load(std::memory_order_relaxed) : 0.0;
  }

  // Writes parameter `id` by sanitize_normalized: a toggle becomes exactly 0
  // or 1 (0 below 0.5, NaN included); any other parameter is clamped to 0..1,
  // so an infinity lands on a bound. A NaN for those, or an unknown id,
  // changes nothing and answers false, so the previous value stays in force.
  bool set_value(std::uint32_t id, double normalized) noexcept;

  // Every parameter's value.
  ParameterSnapshot snapshot() const noexcept;

  // Modes are kept as given, unknown codes included; readers decide what an
  // unknown code means.
  OversamplingMode oversampling_mode() const noexcept { return oversampling_mode_.load(std::memory_order_relaxed); }
  void set_oversampling_mode(OversamplingMode v) noexcept { oversampling_mode_.store(v, std::memory_order_relaxed); }
  std::uint32_t custom_factor() const noexcept { return load(custom_factor_); }
  void set_custom_factor(std::uint32_t v) noexcept { store(custom_factor_, v); }
  std::uint32_t filter_order() const noexcept { return load(filter_order_); }
  void set_filter_order(std::uint32_t v) noexcept { store(filter_order_, v); }
  StrictCeilingMode strict_ceiling_mode() const noexcept {
    return strict_ceiling_mode_.load(std::memory_order_relaxed);
  }
  void set_strict_ceiling_mode(StrictCeilingMode v) noexcept {
    strict_ceiling_mode_.store(v, std::memory_order_relaxed);
  }
  MonitorMode monitor_mode() const noexcept { return monitor_mode_.load(std::memory_order_relaxed); }
  void set_monitor_mode(MonitorMode v) noexcept { monitor_mode_.store(v, std::memory_order_relaxed); }
  PhaseMode phase_mode() const noexcept { return phase_mode_.load(std::memory_order_relaxed); }
  void set_phase_mode(PhaseMode v) noexcept { phase_mode_.store(v, std::memory_order_relaxed); }
  bool adaa_enabled() const noexcept { return adaa_enabled_.load(std::memory_order_relaxed); }
  void set_adaa_enabled(bool v) noexcept { adaa_enabled_.store(v, std::memory_order_relaxed); }
  bool loudness_match_enabled() const noexcept { return loudness_match_enabled_.load(std::memory_order_relaxed); }
  void set_loudness_match_enabled(bool v) noexcept { loudness_match_enabled_.store(v, std::memory_order_relaxed); }

 private:
  static std::uint32_t load(const std::atomic<std::uint32_t>& cell) noexcept {
    return cell.load(std::memory_order_relaxed);
  }
  static void store(std::atomic<std::uint32_t>& cell, std::uint32_t v) noexcept {
    cell.store(v, std::memory_order_relaxed);
  }

  std::array<std::atomic<double>, kParamCount> values_;  // by id
  std::atomic<OversamplingMode> oversampling_mode_{OversamplingMode::Quality};
  std::atomic<std::uint32_t> custom_factor_{kDefaultCustomFactor};
  std::atomic<std::uint32_t> filter_order_{8};
  std::atomic<StrictCeilingMode> strict_ceiling_mode_{StrictCeilingMode::Limiter};
  std::atomic<MonitorMode> monitor_mode_{MonitorMode::Off};
  std::atomic<PhaseMode> phase_mode_{PhaseMode::Linear};
  std::atomic<bool> adaa_enabled_{true};
  std::atomic<bool> loudness_match_enabled_{true};

  static_assert(std::atomic<double>::is_always_lock_free);
};

}  // namespace vantrel_pro_core_device::params
