// State, render, tail and latency extensions of a core device.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "foundation/poisonable_mutex.hpp"
#include "jelt_clap_adapter/interface/plugin_core.hpp"
#include "jelt_core_device/device_mutex.hpp"
#include "jelt_core_device/latency_cell.hpp"
#include "jelt_core_device/param_scale.hpp"
#include "jelt_core_device/state_codec.hpp"

namespace jelt_core_device::state {

inline constexpr std::string_view kLogTarget = "jelt_core_device::state";

namespace iface = jelt_clap_adapter::plugin_interface;

// Saves the device's snapshot as the blob; loads a blob into the device only
// once all of it has been read and checked.
class StateExtension final : public iface::StateExtension {
 public:
  StateExtension(std::shared_ptr<DeviceMutex> device_mutex, std::shared_ptr<sync_device::Device> device)
      : device_mutex_(std::move(device_mutex)), device_(std::move(device)) {}

  iface::PluginResult<iface::StateSaveResult> save() override;
  // Parameter values that are not finite or lie outside 0..1 take the
  // parameter's default; ids the device does not list refuse the whole blob.
  iface::PluginStatus load(std::vector<std::uint8_t> bytes) override;

 private:
  std::shared_ptr<DeviceMutex> device_mutex_;
  std::shared_ptr<sync_device::Device> device_;
};

struct RenderModeFields {
  bool active = false;
  iface::RenderMode active_mode = iface::RenderMode::Realtime;
  iface::RenderMode requested_mode = iface::RenderMode::Realtime;
};
using RenderModeState = foundation::PoisonableMutex<RenderModeFields>;
inline constexpr foundation::LockName kRenderModeLock{"jelt_core_device render mode"};

// Locks the render state; a poisoned lock is an internal error.
RenderModeState::Guard lock_render_state(RenderModeState& state);

class RenderExtension final : public iface::RenderExtension {
 public:
  RenderExtension(std::shared_ptr<RenderModeState> state, std::shared_ptr<HardRealtimeDeclaration> declaration)
      : state_(std::move(state)), declaration_(std::move(declaration)) {}

  bool has_hard_realtime_requirement() override;
  // While active only the mode in force is accepted (RequiresInactive otherwise).
  iface::PluginStatus set(iface::RenderMode mode) override;

 private:
  std::shared_ptr<RenderModeState> state_;
  std::shared_ptr<HardRealtimeDeclaration> declaration_;
};

class TailExtension final : public iface::TailExtension {
 public:
  explicit TailExtension(std::shared_ptr<DeviceRealtimeInfo> realtime) : realtime_(std::move(realtime)) {}
  std::uint32_t get() override;

 private:
  std::shared_ptr<DeviceRealtimeInfo> realtime_;
};

class LatencyExtension final : public iface::LatencyExtension {
 public:
  // `owner` keeps the cell alive.
  LatencyExtension(std::shared_ptr<void> owner, LatencyCell& cell) : owner_(std::move(owner)), cell_(cell) {}
  // The host asks: from now on it holds this latency.
  std::uint32_t get() override { return cell_.read_by_host(); }

 private:
  std::shared_ptr<void> owner_;
  LatencyCell& cell_;
};

}  // namespace jelt_core_device::state
