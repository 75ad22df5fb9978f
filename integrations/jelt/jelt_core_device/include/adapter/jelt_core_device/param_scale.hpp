// Parameter scale between device units (0..1) and host units, and the
// conversion of device errors to the plug-in interface's errors.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "jelt_clap_adapter/interface/plugin_error.hpp"
#include "jelt_core_device/core_device.hpp"

namespace jelt_core_device {

using jelt_clap_adapter::plugin_interface::PluginError;

// Host value = device value x scale; ids without an entry scale by 1.0.
// Also tells which parameter events a parameter takes.
class ParamScaleMap {
 public:
  ParamScaleMap() = default;
  explicit ParamScaleMap(std::span<const DeviceParamInfo> infos);

  // Value names: their count - 1; else a step count n: n; else 1.0.
  static double scale_of(const DeviceParamInfo& info) noexcept;
  // Whether the host may modulate the parameter: declared so, and continuous.
  static bool modulatable(const DeviceParamInfo& info) noexcept;

  double scale(std::uint32_t param_id) const noexcept {
    const Entry* entry = find(param_id);
    return entry == nullptr ? 1.0 : entry->scale;
  }
  // A host value of `param_id` in device units (0..1).
  double to_device_value(std::uint32_t param_id, double host_value) const noexcept {
    return host_value / scale(param_id);
  }
  // The parameters scaled by their named values or steps.
  std::size_t size() const noexcept { return scaled_; }
  // Whether a parameter takes a value (any listed id) or a modulation (a
  // modulatable one) for `param_id`. Audio thread: no allocation.
  bool takes(drovik_event::ParamEventKind kind, std::uint32_t param_id) const noexcept {
    return takes(kind, find(param_id));
  }
  // A host event's value in device units, when the parameter takes the
  // event's kind: one look-up. Audio thread: no allocation.
  std::optional<double> device_value(drovik_event::ParamEventKind kind, std::uint32_t param_id,
                                     double host_value) const noexcept {
    const Entry* entry = find(param_id);
    if (!takes(kind, entry)) return std::nullopt;
    return host_value / entry->scale;
  }

 private:
  struct Entry {
    std::uint32_t id = 0;
    double scale = 1.0;
    bool scaled = false;  // named values or steps gave the scale
    bool modulatable = false;
  };
  const Entry* find(std::uint32_t param_id) const noexcept {
    if (param_id < by_id_.size()) return by_id_[param_id] == kUnlisted ? nullptr : &entries_[by_id_[param_id]];
    return by_id_.empty() ? search(param_id) : nullptr;
  }
  const Entry* search(std::uint32_t param_id) const noexcept;
  static bool takes(drovik_event::ParamEventKind kind, const Entry* entry) noexcept {
    return entry != nullptr && (kind != drovik_event::ParamEventKind::Modulation || entry->modulatable);
  }

  // Ids up to this bound are looked up by index.
  static constexpr std::uint32_t kIndexedIds = 4096;
  static constexpr std::uint32_t kUnlisted = UINT32_MAX;
  std::vector<Entry> entries_;        // one per listed id, sorted by id
  std::vector<std::uint32_t> by_id_;  // the entry of each id below the largest, when it is below kIndexedIds
  std::size_t scaled_ = 0;
};

// Kind 2 becomes InvalidParameter; any other kind "core device operation
// failed". The device's text goes with it as the detail its log line shows.
PluginError to_plugin_error(const CoreDeviceError& error);
// Kind 2 becomes InvalidParameter; any other kind keeps the error's static text.
PluginError to_plugin_error(const DeviceError& error) noexcept;

}  // namespace jelt_core_device
