// The GUI notification hub: the device's notification sink that forwards
// every notification to the core sink (host calls) first and then to the
// pages that subscribed; it replays the latest custom event to each new
// device-event subscriber, reports backend errors once per (code, message)
// and queues them while no page listens, tracks open parameter gestures, and
// provides the parameter snapshot timer task. A snapshot tick sends a page
// every parameter value when it subscribes, after a gesture ends, after a
// failed send and, as a keep-alive, every kSnapshotKeepAliveTicks ticks;
// otherwise only the values that changed since the previous tick, and
// nothing when none did.
//
// Threads: notify from any thread the device reports on; subscriptions,
// clearing, taking gestures and the snapshot tick on the GUI thread; backend
// errors wherever their caller runs. Eight locks, one per field; no
// operation holds two. Ownership: shared by the device's sink, the GUI
// runtime and the snapshot timer's callback.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "foundation/poisonable_mutex.hpp"
#include "jelt_core_device/core_device.hpp"
#include "jelt_core_device/notification_sink.hpp"
#include "run_loop_timer/timer.hpp"

namespace quor {
struct ChannelSubscriber;
}

namespace jelt_core_device::gui_notification_hub {

inline constexpr std::string_view kLogTarget = "jelt_core_device::gui_notification_hub";
inline constexpr std::string_view kBackendErrorType = "drovik.backend_error.v1";
// The "type" tags of the device event channel's messages: {"type": custom,
// "payload": <event>} and {"type": parameter, "payload": {"type": param-values,
// "values": [...]}} (the page's are generated from these).
inline constexpr std::string_view kCustomMessageTag = "custom";
inline constexpr std::string_view kParameterMessageTag = "parameter";
inline constexpr std::string_view kParamValuesPayloadTag = "param-values";
inline constexpr std::string_view kSnapshotFailedCode = "gui.param_snapshot_failed";
inline constexpr std::string_view kBackendErrorsDroppedCode = "gui.backend_errors_dropped";
// Page input can grow these; past the caps the oldest key is forgotten and
// further pending reports are counted instead of kept.
inline constexpr std::size_t kReportedKeyLimit = 256;
inline constexpr std::size_t kPendingErrorLimit = 64;
// Every this many snapshot ticks (about a second at 16 ms) each page gets
// every value again, so a value it missed or set aside while editing cannot
// stay wrong.
inline constexpr std::uint32_t kSnapshotKeepAliveTicks = 64;

using Json = nlohmann::json;
using notification_sink::CoreDeviceNotificationSink;
using notification_sink::DeviceCustomEvent;
using notification_sink::DeviceNotification;
using notification_sink::NotificationSink;
using SendResult = std::expected<void, Json>;

// One page subscription.
struct GuiSubscriber {
  // The subscribing side's liveness object; checked on the sending thread,
  // never upgraded there.
  std::weak_ptr<const void> page;
  std::function<SendResult(const Json&)> sender;
  std::uint32_t channel_id = 0;
  // Whether the next snapshot tick sends this page every value (it has not
  // had them all yet, or a send to it failed).
  bool snapshot_due = true;

  static GuiSubscriber from_channel(quor::ChannelSubscriber subscriber);
  bool is_live() const { return !page.expired(); }
  // "GUI disconnected" when the page is gone.
  SendResult send(const Json& value) const;
};

struct BackendErrorReport {
  std::string code;
  std::string message;
};

// A custom event payload that is a JSON value.
struct JsonDeviceEvent final : DeviceCustomEvent {
  explicit JsonDeviceEvent(Json v) : value(std::move(v)) {}
  Json value;
};

struct Retain {
  Json value;
};
struct SendOnly {
  Json value;
};
struct Nothing {};
using CustomEventDisposition = std::variant<Retain, SendOnly, Nothing>;
using CustomDeviceEventEncoder = std::function<CustomEventDisposition(const DeviceCustomEvent& payload)>;

// A JSON payload is retained; anything else sends nothing.
CustomEventDisposition default_custom_event_encoder(const DeviceCustomEvent& payload);

class GuiNotificationHub;

struct GuiNotificationHubParts {
  std::shared_ptr<CoreDeviceNotificationSink> core_sink;
  std::shared_ptr<GuiNotificationHub> hub;
  std::shared_ptr<NotificationSink> sink;
  bool not_vst3 = true;
};

class GuiNotificationHub {
 public:
  static GuiNotificationHubParts create(const jelt_clap_adapter::plugin_interface::PluginCreateContext& context);
  // A hub over a given core sink (tests, and the factory above).
  static GuiNotificationHubParts create(std::shared_ptr<CoreDeviceNotificationSink> core_sink, bool not_vst3);

  void set_custom_event_encoder(CustomDeviceEventEncoder encoder);
  std::expected<void, Json> subscribe_device_events(GuiSubscriber subscriber);
  std::expected<void, Json> subscribe_backend_errors(GuiSubscriber subscriber);
  void report_backend_error(std::string_view code, std::string message);
  std::unordered_set<std::uint32_t> take_open_gestures();
  void clear_gui_channels();

  // A repeating timer (not started) whose tick sends the parameter values
  // the pages do not have yet.
  static run_loop_timer::Timer param_snapshot_task(std::chrono::nanoseconds interval,
                                                   std::shared_ptr<sync_device::Device> device,
                                                   std::shared_ptr<DeviceRealtimeInfo> realtime,
                                                   std::shared_ptr<GuiNotificationHub> hub);
  // One snapshot tick.
  void param_snapshot_tick(sync_device::Device& device, DeviceRealtimeInfo& realtime);

  // The page side of the notifications (after the core sink).
  void on_notification(const DeviceNotification& notification);

  // Test hooks: the eight locks, in field order.
  void poison_for_testing(int field);
  std::size_t reported_key_count();
  std::size_t pending_error_count();

 private:
  struct ParamValueEntry {
    std::uint32_t param_id;
    double value;
  };
  // What the snapshot ticks remember between them.
  struct SnapshotMemory {
    std::vector<ParamValueEntry> values;  // as the previous tick read them
    bool all_due = false;                 // the next tick sends every page every value
    std::uint32_t ticks = 0;              // since the last keep-alive
  };
  void track_gesture(std::uint32_t param_id, bool open);
  static Json param_values_message(const std::vector<ParamValueEntry>& values);
  void send_param_values(const std::vector<ParamValueEntry>& values);
  void send_snapshot(const std::vector<ParamValueEntry>& values, const std::vector<ParamValueEntry>& changed, bool all);
  void notify_custom(const DeviceCustomEvent& payload);
  static Json backend_error_message(const BackendErrorReport& report);

  struct ReportedKeys {
    std::set<std::pair<std::string, std::string>> keys;
    std::deque<std::set<std::pair<std::string, std::string>>::iterator> order;
  };
  struct Pending {
    std::deque<BackendErrorReport> reports;
    std::uint64_t dropped = 0;
  };

  foundation::PoisonableMutex<std::vector<GuiSubscriber>> device_subscribers_;
  foundation::PoisonableMutex<std::vector<GuiSubscriber>> backend_subscribers_;
  foundation::PoisonableMutex<Pending> pending_errors_;
  foundation::PoisonableMutex<ReportedKeys> reported_keys_;
  foundation::PoisonableMutex<std::optional<Json>> latest_custom_event_;
  foundation::PoisonableMutex<std::shared_ptr<const CustomDeviceEventEncoder>> encoder_{
      std::make_shared<const CustomDeviceEventEncoder>(default_custom_event_encoder)};
  foundation::PoisonableMutex<std::unordered_set<std::uint32_t>> open_gestures_;
  foundation::PoisonableMutex<SnapshotMemory> snapshot_memory_;
};

// The sink handed to the device: the core sink first, then the hub.
class GuiNotificationSink final : public NotificationSink {
 public:
  GuiNotificationSink(std::shared_ptr<CoreDeviceNotificationSink> core_sink, std::shared_ptr<GuiNotificationHub> hub)
      : core_sink_(std::move(core_sink)), hub_(std::move(hub)) {}
  void notify(const DeviceNotification& notification) override;

 private:
  std::shared_ptr<CoreDeviceNotificationSink> core_sink_;
  std::shared_ptr<GuiNotificationHub> hub_;
};

}  // namespace jelt_core_device::gui_notification_hub
