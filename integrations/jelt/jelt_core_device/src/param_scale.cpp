#include "jelt_core_device/param_scale.hpp"

#include <algorithm>

namespace jelt_core_device {

double ParamScaleMap::scale_of(const DeviceParamInfo& info) noexcept {
  if (info.value_names) return info.value_names->empty() ? 0.0 : static_cast<double>(info.value_names->size() - 1);
  if (info.step_count) return static_cast<double>(*info.step_count);
  return 1.0;
}

bool ParamScaleMap::modulatable(const DeviceParamInfo& info) noexcept {
  return info.automation == AutomationKind::Modulatable && !info.value_names && !info.step_count;
}

ParamScaleMap::ParamScaleMap(std::span<const DeviceParamInfo> infos) {
  for (const auto& info : infos) {
    const double scale = scale_of(info);
    if (scale > 0.0 && (info.value_names || info.step_count)) scales_.insert_or_assign(info.id, scale);
    ids_.push_back(info.id);
    if (modulatable(info)) modulatable_.push_back(info.id);
  }
  std::ranges::sort(ids_);
  std::ranges::sort(modulatable_);
}

bool ParamScaleMap::takes(drovik_event::ParamEventKind kind, std::uint32_t param_id) const noexcept {
  const auto& listed = kind == drovik_event::ParamEventKind::Modulation ? modulatable_ : ids_;
  return std::ranges::binary_search(listed, param_id);
}

PluginError to_plugin_error(const CoreDeviceError& error) {
  PluginError converted = error.is_invalid_parameter() ? PluginError::invalid_parameter()
                                                       : PluginError::static_message("core device operation failed");
  if (error.message.empty()) return converted;
  return std::move(converted).with_detail(error.message);
}

PluginError to_plugin_error(const DeviceError& error) noexcept {
  if (error.kind == ErrorKind::InvalidArgument) return PluginError::invalid_parameter();
  return PluginError::static_message(error.message);
}

}  // namespace jelt_core_device
