// The core sink that turns device notifications into host calls.
// Parameter values and gestures wait in the ParamOutputQueue until the audio
// thread or a parameter flush drains them into the host's output list.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "jelt_clap_adapter/host_proxy/host_proxies.hpp"
#include "jelt_clap_adapter/interface/events.hpp"
#include "jelt_clap_adapter/interface/plugin_core.hpp"
#include "jelt_core_device/latency_cell.hpp"
#include "jelt_core_device/notification.hpp"
#include "jelt_core_device/param_scale.hpp"

namespace jelt_core_device::notification_sink {

inline constexpr std::string_view kLogTarget = "jelt_core_device::notification_sink";

// Host-bound parameter values and gestures made outside the audio thread.
class ParamOutputQueue {
 public:
  static constexpr std::size_t kInitialCapacity = 256;

  explicit ParamOutputQueue(std::shared_ptr<jelt_clap_adapter::host_proxy::HostParams> params);

  // Waits (yielding) while a drain runs; grows the ring when full. Not on the audio thread.
  void push(jelt_clap_adapter::plugin_interface::ClapOutputEvent event);
  // Gives queued events to the host in order until it refuses one, which stays
  // at the front. Skips (and logs at debug level) when a push holds the queue.
  // Never waits, never allocates.
  void drain(const jelt_clap_adapter::plugin_interface::OutputEvents& output) noexcept;

  std::size_t pending() const noexcept;
  const std::shared_ptr<jelt_clap_adapter::host_proxy::HostParams>& host_params() const noexcept { return params_; }

  // Test hook: holds the busy flag as a push would.
  bool try_hold_for_tests() noexcept { return !busy_.exchange(true, std::memory_order_acquire); }
  void release_for_tests() noexcept { busy_.store(false, std::memory_order_release); }

 private:
  std::shared_ptr<jelt_clap_adapter::host_proxy::HostParams> params_;
  std::vector<jelt_clap_adapter::plugin_interface::ClapOutputEvent> ring_;
  std::size_t head_ = 0;
  std::size_t count_ = 0;
  mutable std::atomic<bool> busy_{false};
};

class CoreDeviceNotificationSink final : public NotificationSink {
 public:
  static std::shared_ptr<CoreDeviceNotificationSink> create(
      const jelt_clap_adapter::plugin_interface::PluginCreateContext& context);

  CoreDeviceNotificationSink(std::shared_ptr<ParamOutputQueue> queue,
                             std::shared_ptr<jelt_clap_adapter::host_proxy::HostState> state,
                             std::shared_ptr<jelt_clap_adapter::host_proxy::HostLifecycle> lifecycle);

  void notify(const DeviceNotification& notification) override;

  // Succeeds once; false for every later call.
  bool set_scales(std::shared_ptr<const ParamScaleMap> scales) noexcept;
  const ParamScaleMap* scales() const noexcept;

  const std::shared_ptr<ParamOutputQueue>& output_queue() const noexcept { return output_queue_; }
  LatencyCell& latency_cell() noexcept { return latency_; }

 private:
  std::shared_ptr<ParamOutputQueue> output_queue_;
  std::shared_ptr<jelt_clap_adapter::host_proxy::HostState> state_;
  std::shared_ptr<jelt_clap_adapter::host_proxy::HostLifecycle> lifecycle_;
  std::atomic<int> scales_state_{0};  // 0 empty, 1 being set, 2 set
  std::shared_ptr<const ParamScaleMap> scales_;
  LatencyCell latency_;
};

}  // namespace jelt_core_device::notification_sink
