#include "vantrel_plugin/gui/runtime/custom_event_encoder.hpp"

#include "vantrel_core_device/commands/settings_commands.hpp"
#include "vantrel_core_device/device/vantrel_device.hpp"
#include "vantrel_plugin/gui/command/reply_records.hpp"

namespace vantrel_pro_plugin::gui::runtime {

namespace {
using nlohmann::json;
namespace device = vantrel_pro_core_device::vantrel_device;
namespace hi = jelt_quor_gui::host_identity;
}  // namespace

CustomDeviceEventEncoder::CustomDeviceEventEncoder(hi::HostIdentity host, std::shared_ptr<NoticeCounter> counter)
    : host_(std::move(host)), counter_(std::move(counter)) {}

bool CustomDeviceEventEncoder::host_wants_latency_notices() const {
  if (host_.format != hi::PluginFormat::au) return false;
  const hi::HostKind kind = host_.current().kind;
  return kind == hi::HostKind::apple_garage_band || kind == hi::HostKind::apple_logic;
}

std::optional<json> CustomDeviceEventEncoder::encode_custom_device_event(
    const jelt_core_device::notification_sink::DeviceCustomEvent& payload) const {
  if (dynamic_cast<const device::LatencyChangedEvent*>(&payload)) {
    if (!host_wants_latency_notices()) return std::nullopt;
    return json{{"type", kLatencyChangedEvent}, {"sequence", counter_->take_next()}};
  }
  if (const auto* restored = dynamic_cast<const device::ProjectStateSnapshot*>(&payload))
    return json{{"type", kProjectStateRestoredEvent}, {"state", command::reply_json(*restored)}};
  if (const auto* diagnostics = dynamic_cast<const device::DiagnosticSettingsEvent*>(&payload))
    return json{{"type", kDiagnosticSettingsEvent}, {"settings", command::reply_json(diagnostics->settings)}};
  if (const auto* event = dynamic_cast<const JsonDeviceEvent*>(&payload)) return event->value;
  return std::nullopt;
}

}  // namespace vantrel_pro_plugin::gui::runtime
