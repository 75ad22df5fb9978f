// The device's share of the saved plug-in state: which custom keys a save
// writes, and a restore that checks the whole state before anything changes.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "vantrel_core_device/state_keys/records.hpp"
#include "vantrel_parameters/core_device_error.hpp"
#include "vantrel_parameters/parameter_store.hpp"

namespace vantrel_pro_core_device::state_keys {

// The same shapes as the framework's persistent device state.
using CustomProperties = std::map<std::string, std::vector<std::uint8_t>>;
using ParamValues = std::map<std::uint32_t, double>;

inline constexpr std::uint32_t kDeviceStateVersion = 1;

// What a missing "vantrel.oversampling" key restores: balanced, custom factor
// 8, filter order 8, ADAA on, limiter.
OversamplingPersistentState restore_default_oversampling() noexcept;
// The store's oversampling settings; a strict ceiling code above 2 reads as off.
OversamplingPersistentState oversampling_from_store(const params::ParameterStore& store) noexcept;

// Every custom setting of one instance.
struct DeviceStateKeys {
  VantrelMeterScale meter_scale = VantrelMeterScale::Dbfs;
  OversamplingPersistentState oversampling;
  params::PhaseMode phase_mode = params::PhaseMode::Linear;
  ActivePresetPersistentState active_preset;
  bool clip_bounds_linked = false;
  friend bool operator==(const DeviceStateKeys&, const DeviceStateKeys&) = default;
};

DeviceStateKeys state_keys_from_store(const params::ParameterStore& store, VantrelMeterScale meter_scale,
                                      ActivePresetPersistentState active_preset, bool clip_bounds_linked);

// The custom properties a save writes: "vantrel.state-meta", "vantrel.meter-scale"
// and "vantrel.active-preset" always; "vantrel.oversampling" unless it equals
// the restore default; "vantrel.phase-mode" only in minimum phase;
// "vantrel.clip-bounds-link" only while linked.
CustomProperties encode_state_keys(const DeviceStateKeys& keys);
// The ten parameter cells by id.
ParamValues saved_param_values(const params::ParameterStore& store);

// A checked state, ready to apply without further failure.
struct RestorePlan {
  // No metadata key: every parameter cell goes back to its initial value first.
  bool reset_parameters = false;
  DeviceStateKeys keys;
  // Ascending ids; each value as the store will hold it. A finite value is
  // cleaned as every write is (sanitize_normalized: clamped to 0..1, a toggle
  // made 0 or 1); a value that is not finite is replaced by the parameter's
  // default.
  std::vector<std::pair<std::uint32_t, double>> params;
};

// Decodes and checks every key and parameter; the first problem is the
// error, and nothing is applied:
//   version not 1: ErrorKind::DataLoss "unsupported plugin state format_version: N";
//   metadata: ErrorKind::DataLoss "Failed to restore Vantrel state metadata: ...",
//     "Unsupported Vantrel device schema version: N";
//   a key that does not decode: ErrorKind::DataLoss "Failed to restore meter scale: ...",
//     "Failed to restore oversampling settings: ...", "... phase mode: ...",
//     "... clip bounds link: ...", "... active preset state: ...";
//   a rejected value: ErrorKind::InvalidArgument "Unknown oversampling mode: N",
//     "Unknown custom oversampling factor: N" (128 and 256 read as 64),
//     "Unknown IIR filter order: N", "Unknown phase mode: X",
//     "Unknown parameter id: N".
// Missing keys take their restore defaults; without metadata every key does.
// A missing active preset restores `default_active_preset`.
CoreDeviceResult<RestorePlan> plan_state_restore(std::uint32_t version, const ParamValues& params,
                                                 const CustomProperties& custom_properties,
                                                 VantrelMeterScale initial_meter_scale,
                                                 ActivePresetPersistentState default_active_preset);

// Writes the plan's parameter cells, oversampling settings and phase mode into
// the store. The meter scale, the active preset and the link flag belong to the device.
void apply_to_store(const RestorePlan& plan, params::ParameterStore& store) noexcept;

}  // namespace vantrel_pro_core_device::state_keys
