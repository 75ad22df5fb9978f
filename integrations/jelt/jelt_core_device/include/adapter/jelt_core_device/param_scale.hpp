// Parameter scale between device units (0..1) and host units, and the
// conversion of device errors to the plug-in interface's errors.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <unordered_map>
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
    const auto it = scales_.find(param_id);
    return it == scales_.end() ? 1.0 : it->second;
  }
  // A host value of `param_id` in device units (0..1).
  double to_device_value(std::uint32_t param_id, double host_value) const noexcept {
    return host_value / scale(param_id);
  }
  std::size_t size() const noexcept { return scales_.size(); }
  // Whether a parameter takes a value (any listed id) or a modulation (a
  // modulatable one) for `param_id`. Audio thread: no allocation.
  bool takes(drovik_event::ParamEventKind kind, std::uint32_t param_id) const noexcept;

 private:
  std::unordered_map<std::uint32_t, double> scales_;
  std::vector<std::uint32_t> ids_;          // every listed id, sorted
  std::vector<std::uint32_t> modulatable_;  // the modulatable ones, sorted
};

// Kind 2 becomes InvalidParameter; any other kind "core device operation
// failed". The device's text goes with it as the detail its log line shows.
PluginError to_plugin_error(const CoreDeviceError& error);
// Kind 2 becomes InvalidParameter; any other kind keeps the error's static text.
PluginError to_plugin_error(const DeviceError& error) noexcept;

}  // namespace jelt_core_device
