/*
 * Works out the factor by which each device parameter's value is scaled for the host, and which
 * parameters can be modulated. The constructor merges the parameter list into entries sorted by
 * id, which search() relies on, and adds a direct index when the ids are small enough. The two
 * to_plugin_error() functions turn device errors into plug-in errors.
 */
#include "jelt_core_device/param_scale.hpp"

#include <algorithm>

namespace jelt_core_device {

double ParamScaleMap::scale_of(const DeviceParamInfo& info) noexcept {
  // Value names take precedence over a step count. Five names give 4, the highest index; one name
  // or none gives 0.
  if (info.value_names) return info.value_names->empty() ? 0.0 : static_cast<double>(info.value_names->size() - 1);
  if (info.step_count) return static_cast<double>(*info.step_count);
  return 1.0;
}

bool ParamScaleMap::modulatable(const DeviceParamInfo& info) noexcept {
  return info.automation == AutomationKind::Modulatable && !info.value_names && !info.step_count;
}

ParamScaleMap::ParamScaleMap(std::span<const DeviceParamInfo> infos) {
  // An id listed twice takes the last scale given for it and is modulatable
  // when either listing is.
  for (const auto& info : infos) {
    const double scale = scale_of(info);
    // A scale of 0 is not stored, so a parameter with a single named value is not counted as
    // scaled.
    const bool scaled = scale > 0.0 && (info.value_names || info.step_count);
    // Inserting at the lower bound keeps the entries sorted with one per id.
    const auto at = std::ranges::lower_bound(entries_, info.id, {}, &Entry::id);
    Entry& entry = at != entries_.end() && at->id == info.id ? *at : *entries_.insert(at, Entry{info.id});
    if (scaled) {
      entry.scale = scale;
      entry.scaled = true;
    }
    entry.modulatable = entry.modulatable || modulatable(info);
  }
  scaled_ = static_cast<std::size_t>(std::ranges::count_if(entries_, &Entry::scaled));
  if (!entries_.empty() && entries_.back().id < kIndexedIds) {
    // Ids 2 and 5 give a table of six, with slot 2 holding 0, slot 5 holding 1 and the rest
    // kUnlisted.
    by_id_.assign(entries_.back().id + 1, kUnlisted);
    for (std::size_t i = 0; i < entries_.size(); ++i) by_id_[entries_[i].id] = static_cast<std::uint32_t>(i);
  }
}

const ParamScaleMap::Entry* ParamScaleMap::search(std::uint32_t param_id) const noexcept {
  const auto at = std::ranges::lower_bound(entries_, param_id, {}, &Entry::id);
  return at != entries_.end() && at->id == param_id ? &*at : nullptr;
}

PluginError to_plugin_error(const CoreDeviceError& error) {
  PluginError converted = error.is_invalid_parameter() ? PluginError::invalid_parameter()
                                                       : PluginError::static_message("core device operation failed");
  if (error.message.empty()) return converted;
  return std::move(converted).with_detail(error.message);
}

PluginError to_plugin_error(const DeviceError& error) noexcept {
  // The device's own message is dropped for an invalid argument.
  if (error.kind == ErrorKind::InvalidArgument) return PluginError::invalid_parameter();
  return PluginError::static_message(error.message);
}

}  // namespace jelt_core_device
