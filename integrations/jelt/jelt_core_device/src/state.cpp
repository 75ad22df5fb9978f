/*
 * Connects the host's state, render mode and tail requests to the core device. Saving encodes a
 * device snapshot as bytes. Loading decodes the bytes, compares the parameters with the device's
 * own list and only then passes the state on under the device lock. The render mode is kept in a
 * separate state with its own lock.
 */
#include "jelt_core_device/state.hpp"

#include <cmath>
#include <stdexcept>
#include <unordered_map>

#include "foundation/log.hpp"

namespace jelt_core_device::state {

iface::PluginResult<iface::StateSaveResult> StateExtension::save() {
  auto snapshot = device_->save_state();
  if (!snapshot) return std::unexpected(to_plugin_error(snapshot.error()));
  return iface::StateSaveResult{encode_persistent_state(*snapshot), {}};
}

// An unknown id rejects the whole state, whereas a NaN or infinite value is only replaced by that
// parameter's default. In both cases this happens before load_state is called.
iface::PluginStatus StateExtension::load(std::vector<std::uint8_t> bytes) {
  auto decoded = decode_persistent_state(bytes);
  if (!decoded) return std::unexpected(iface::PluginError::invalid_state());

  // Check every value before the device sees any of them.
  auto infos = device_->param_infos();
  if (!infos) return std::unexpected(to_plugin_error(infos.error()));
  std::unordered_map<std::uint32_t, double> defaults;
  for (const auto& info : *infos) defaults.emplace(info.id, info.default_value);
  for (auto& [id, value] : decoded->params) {
    const auto known = defaults.find(id);
    if (known == defaults.end()) {
      JLOG_WARN(kLogTarget, "state.load: unknown param_id={}", id);
      return std::unexpected(iface::PluginError::invalid_parameter());
    }
    // A finite value outside 0..1 goes on to the device, whose store write clamps it.
    if (!std::isfinite(value)) {
      JLOG_WARN(kLogTarget, "state.load: param_id={} value={} is not a normalised value; using default={}", id, value,
                known->second);
      value = known->second;
    }
  }

  auto device = lock_device(*device_mutex_);
  auto status = (*device)->load_state(std::move(*decoded));
  if (!status) return std::unexpected(to_plugin_error(status.error()));
  return {};
}

// Turns a failed lock into an exception, so callers can use the guard without checking it.
RenderModeState::Guard lock_render_state(RenderModeState& state) {
  auto guard = state.lock();
  if (!guard) throw std::logic_error("render mode state mutex poisoned");
  return std::move(*guard);
}

bool RenderExtension::has_hard_realtime_requirement() {
  return declaration_ ? declaration_->has_hard_realtime_requirement() : false;
}

// While active, only the mode already in use is accepted; any other needs deactivation first.
iface::PluginStatus RenderExtension::set(iface::RenderMode mode) {
  auto state = lock_render_state(*state_);
  if (state->active && mode != state->active_mode) return std::unexpected(iface::PluginError::requires_inactive());
  state->requested_mode = mode;
  return {};
}

std::uint32_t TailExtension::get() {
  const auto tail = realtime_->tail();
  if (const auto* samples = std::get_if<std::uint32_t>(&tail)) return *samples;
  // The largest 32-bit value stands for an endless tail; a finite tail of 480 samples is returned
  // above as 480.
  if (std::holds_alternative<TailInfinite>(tail)) return 0xFFFFFFFFu;
  return 0;
}

}  // namespace jelt_core_device::state
