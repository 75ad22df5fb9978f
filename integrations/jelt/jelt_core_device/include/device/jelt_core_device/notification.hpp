// What a device reports (gestures, values, latency, custom properties and
// events, restarts) and the sink that receives it. The adapter's core sink
// turns notifications into host calls; the editor's hub forwards them to the
// page as well.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace jelt_core_device::notification_sink {

// Device-specific payload of a custom event (for the editor only).
class DeviceCustomEvent {
 public:
  virtual ~DeviceCustomEvent() = default;
};

struct DeviceNotification {
  struct ParamGestureBegin {
    std::uint32_t param_id = 0;
  };
  struct ParamValue {
    std::string text;
    std::optional<std::string> second_text;
    double value = 0.0;  // device units
    std::uint32_t param_id = 0;
    bool notify_host = false;
  };
  struct ParamGestureEnd {
    std::uint32_t param_id = 0;
  };
  struct RestartRequested {};
  struct LatencyChanged {
    std::uint32_t latency = 0;
  };
  struct CustomPropertyChanged {
    std::string key;
  };
  struct CustomEvent {
    std::shared_ptr<const DeviceCustomEvent> payload;
  };

  std::variant<ParamGestureBegin, ParamValue, ParamGestureEnd, RestartRequested, LatencyChanged, CustomPropertyChanged,
               CustomEvent>
      kind;
};

class NotificationSink {
 public:
  virtual ~NotificationSink() = default;
  // Any non-audio thread.
  virtual void notify(const DeviceNotification& notification) = 0;
};

}  // namespace jelt_core_device::notification_sink
