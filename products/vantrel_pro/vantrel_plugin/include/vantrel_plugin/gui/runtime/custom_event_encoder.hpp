// The product's editor events: the per-instance notice counter and the
// encoder that turns the device's custom notifications into the page's
// "vantrel.*.v1" events.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "jelt_core_device/gui_notification_hub.hpp"
#include "jelt_core_device/notification_sink.hpp"
#include "jelt_quor_gui/host_identity/host_identity.hpp"

namespace vantrel_pro_plugin::gui::runtime {

inline constexpr std::string_view kLogTarget = "vantrel_pro_plugin::gui::runtime";

inline constexpr std::string_view kLatencyChangedEvent = "vantrel.latency_changed.v1";
inline constexpr std::string_view kProjectStateRestoredEvent = "vantrel.project_state_restored.v1";
inline constexpr std::string_view kDiagnosticSettingsEvent = "vantrel.diagnostic_settings.v1";

// Numbers the notices the page must order: one counter per plug-in instance,
// starting at 0 and never reset. Any thread; shared by the instance's parts.
class NoticeCounter {
 public:
  // The next number: the counter after one sequentially consistent increment.
  std::uint64_t take_next() noexcept { return value_.fetch_add(1) + 1; }
  // The last number handed out (0 before the first).
  std::uint64_t current() const noexcept { return value_.load(); }

 private:
  std::atomic<std::uint64_t> value_{0};
};

// A custom notification whose payload already is the page's event (the editor's notices).
using JsonDeviceEvent = jelt_core_device::gui_notification_hub::JsonDeviceEvent;

// Turns a custom notification's payload into the page event, by its run-time
// type: the latency marker (AU in GarageBand or Logic only; it takes a notice
// number), the restored project state, the diagnostic settings, a payload that
// is already JSON (copied), and nothing for any other kind.
// Called by the notification hub under its encoder lock, from whichever thread
// notifies; owned by the hub for the instance's lifetime.
class CustomDeviceEventEncoder {
 public:
  CustomDeviceEventEncoder(jelt_quor_gui::host_identity::HostIdentity host, std::shared_ptr<NoticeCounter> counter);

  std::optional<nlohmann::json> encode_custom_device_event(
      const jelt_core_device::notification_sink::DeviceCustomEvent& payload) const;

 private:
  bool host_wants_latency_notices() const;

  jelt_quor_gui::host_identity::HostIdentity host_;
  std::shared_ptr<NoticeCounter> counter_;
};

}  // namespace vantrel_pro_plugin::gui::runtime
