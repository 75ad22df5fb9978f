/*
 * Carries device notifications to the plug-in's host. notify() turns parameter gestures and values
 * into output events, pushes them onto a ring buffer and asks the host for a flush; drain() hands
 * them to the host's event list in the order they were pushed. Restart, latency and custom
 * property changes bypass the queue and go to the lifecycle and state objects. One busy flag
 * guards the ring: push() and pending() wait for it, while drain() gives up at once when it is
 * taken.
 */
#include "jelt_core_device/notification_sink.hpp"

#include <thread>

#include "foundation/log.hpp"
#include "jelt_drovik_common/host_lifecycle.hpp"
#include "jelt_log/rt_log.hpp"

namespace jelt_core_device::notification_sink {

namespace iface = jelt_clap_adapter::plugin_interface;

namespace {

// A copy the host may consume while the queued event stays in place; a SysEx
// payload is lent from the queued event.
iface::ClapOutputEvent copy_for_push(const iface::ClapOutputEvent& event) noexcept {
  // The lent SysEx bytes stay owned by the queued event, so the copy is good only while that event
  // is in its slot. drain() keeps to this by clearing the slot after try_push() has returned.
  return std::visit(
      [](const auto& e) -> iface::ClapOutputEvent {
        if constexpr (std::is_same_v<std::decay_t<decltype(e)>, iface::MidiSysex>) {
          return iface::MidiSysex{e.time, e.port_index, iface::SysexBytes::borrowed(e.bytes.bytes())};
        } else {
          return e;
        }
      },
      event);
}

iface::ParamValue host_param_value(std::uint32_t param_id, double value) {
  iface::ParamValue event;
  event.time = 0;
  event.param_id = param_id;
  // In CLAP, -1 is the wildcard for these four fields, so the value applies to the parameter as a
  // whole and not to a single note, port, channel or key.
  event.note_id = -1;
  event.port_index = -1;
  event.channel = -1;
  event.key = -1;
  event.value = value;
  return event;
}

}  // namespace

ParamOutputQueue::ParamOutputQueue(std::shared_ptr<jelt_clap_adapter::host_proxy::HostParams> params)
    : params_(std::move(params)), ring_(kInitialCapacity) {}

void ParamOutputQueue::push(iface::ClapOutputEvent event) {
  while (busy_.exchange(true, std::memory_order_acquire)) std::this_thread::yield();
  try {
    // A full ring doubles and is unrolled so that the oldest event lands at index 0. With 4 slots
    // and head_ at 3, the old slots 3, 0, 1, 2 become 0, 1, 2, 3 and the new event goes to slot 4.
    // The allocation comes before any event is moved, so if it throws, the queue is unchanged.
    if (count_ == ring_.size()) {
      std::vector<iface::ClapOutputEvent> grown(ring_.size() * 2);
      for (std::size_t i = 0; i < count_; ++i) grown[i] = std::move(ring_[(head_ + i) % ring_.size()]);
      ring_ = std::move(grown);
      head_ = 0;
    }
    ring_[(head_ + count_) % ring_.size()] = std::move(event);
    ++count_;
  } catch (...) {
    // The flag must be released on this path too, or the next push() or pending() would spin
    // forever.
    busy_.store(false, std::memory_order_release);
    throw;
  }
  busy_.store(false, std::memory_order_release);
}

void ParamOutputQueue::drain(const iface::OutputEvents& output) noexcept {
  // Does not wait for a push that may be allocating. The events stay queued for a later drain.
  if (busy_.exchange(true, std::memory_order_acquire)) {
    JRT_LOG(jelt_log::Level::Debug, kLogTarget, "jelt_param_output_queue.drain: pending queue is busy");
    return;
  }
  while (count_ != 0) {
    auto& front = ring_[head_];
    if (!output.try_push(copy_for_push(front))) break;  // refused: stays at the front
    // Clearing the slot frees what the event owned now, not when the slot is next overwritten. It
    // happens only once the host has accepted the event, so a refused one is offered again by the
    // next drain.
    front = iface::ClapOutputEvent{};
    head_ = (head_ + 1) % ring_.size();
    --count_;
  }
  busy_.store(false, std::memory_order_release);
}

std::size_t ParamOutputQueue::pending() const noexcept {
  while (busy_.exchange(true, std::memory_order_acquire)) std::this_thread::yield();
  const std::size_t count = count_;
  busy_.store(false, std::memory_order_release);
  return count;
}

std::shared_ptr<CoreDeviceNotificationSink> CoreDeviceNotificationSink::create(
    const iface::PluginCreateContext& context) {
  // The wrapper needs a host to look at; without one the context's lifecycle is used as it is.
  auto lifecycle =
      context.host ? jelt_drovik_common::host_lifecycle::wrap_host_lifecycle_for_luna(*context.host, context.lifecycle)
                   : context.lifecycle;
  return std::make_shared<CoreDeviceNotificationSink>(std::make_shared<ParamOutputQueue>(context.params), context.state,
                                                      std::move(lifecycle));
}

CoreDeviceNotificationSink::CoreDeviceNotificationSink(
    std::shared_ptr<ParamOutputQueue> queue, std::shared_ptr<jelt_clap_adapter::host_proxy::HostState> state,
    std::shared_ptr<jelt_clap_adapter::host_proxy::HostLifecycle> lifecycle)
    : output_queue_(std::move(queue)), state_(std::move(state)), lifecycle_(std::move(lifecycle)) {}

bool CoreDeviceNotificationSink::set_scales(std::shared_ptr<const ParamScaleMap> scales) noexcept {
  int expected = 0;
  // The state goes from 0 (unset) to 1 (being written) to 2 (ready). Only the caller that moves it
  // from 0 gets to write, so a second call returns false and leaves the first map in place.
  if (!scales_state_.compare_exchange_strong(expected, 1, std::memory_order_acq_rel)) return false;
  scales_ = std::move(scales);
  scales_state_.store(2, std::memory_order_release);
  return true;
}

const ParamScaleMap* CoreDeviceNotificationSink::scales() const noexcept {
  // The acquire load pairs with the release store in set_scales(), so a reader that sees 2 also
  // sees the finished map. In states 0 and 1 it gets null.
  return scales_state_.load(std::memory_order_acquire) == 2 ? scales_.get() : nullptr;
}

void CoreDeviceNotificationSink::notify(const DeviceNotification& notification) {
  using N = DeviceNotification;
  auto request_flush = [this] {
    // Called after each push, so that a flush the host starts in response finds the event already
    // queued. Without host params the event just waits for the next drain.
    if (auto& params = output_queue_->host_params()) params->request_flush();
  };
  std::visit(
      [&](const auto& kind) {
        using Kind = std::decay_t<decltype(kind)>;
        if constexpr (std::is_same_v<Kind, N::ParamGestureBegin>) {
          output_queue_->push(iface::ParamGestureBegin{{0, kind.param_id}});
          request_flush();
        } else if constexpr (std::is_same_v<Kind, N::ParamValue>) {
          if (!kind.notify_host) return;
          const auto* map = scales();
          // With a scale of 4, a device value of 0.5 goes out as 2.0. Until a map has been set,
          // the value is sent unscaled.
          const double value = map ? kind.value * map->scale(kind.param_id) : kind.value;
          output_queue_->push(host_param_value(kind.param_id, value));
          request_flush();
        } else if constexpr (std::is_same_v<Kind, N::ParamGestureEnd>) {
          output_queue_->push(iface::ParamGestureEnd{{0, kind.param_id}});
          request_flush();
        } else if constexpr (std::is_same_v<Kind, N::RestartRequested>) {
          if (lifecycle_) lifecycle_->request_restart();
        } else if constexpr (std::is_same_v<Kind, N::LatencyChanged>) {
          // Only a latency a host may hold asks for a restart: an inactive
          // plug-in's next activation reports its latency, and a host that
          // holds none of this activation yet reads the new one when it
          // asks. Some hosts drop their automation of a plug-in they restart.
          switch (latency_.change(kind.latency)) {
            case LatencyCell::Change::Inactive:
              JLOG_DEBUG(kLogTarget,
                         "jelt_core_device: latency changed to {} samples while inactive; the next activation "
                         "reports it",
                         kind.latency);
              return;
            case LatencyCell::Change::Replaced:
              JLOG_DEBUG(kLogTarget,
                         "jelt_core_device: latency changed to {} samples before the host asked for it; no restart "
                         "requested",
                         kind.latency);
              return;
            case LatencyCell::Change::Kept:
              JLOG_DEBUG(kLogTarget,
                         "jelt_core_device: latency changed back to the {} samples the host holds; no restart "
                         "requested",
                         kind.latency);
              return;
            case LatencyCell::Change::Asked:
              JLOG_DEBUG(kLogTarget,
                         "jelt_core_device: latency changed to {} samples; the restart already requested applies it",
                         kind.latency);
              return;
            case LatencyCell::Change::Held:
              // A host that takes the latency without a restart holds the
              // new one once it asks for it or calls back (as it tells its
              // own host); the audio path follows it.
              if (lifecycle_ && lifecycle_->request_latency_change(kind.latency)) {
                latency_.offer(kind.latency);
                lifecycle_->request_callback();
              } else {
                latency_.restart_asked();
              }
              return;
          }
        } else if constexpr (std::is_same_v<Kind, N::CustomPropertyChanged>) {
          if (state_) state_->mark_dirty();
        } else {
          // Custom events are for the editor only.
        }
      },
      notification.kind);
}

}  // namespace jelt_core_device::notification_sink
