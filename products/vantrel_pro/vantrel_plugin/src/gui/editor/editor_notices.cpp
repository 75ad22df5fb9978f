#include "vantrel_plugin/gui/editor/editor_notices.hpp"

#include <memory>

namespace vantrel_pro_plugin::gui::editor {

void notify_editor_event(jelt_core_device::notification_sink::NotificationSink& sink, runtime::NoticeCounter& counter,
                         std::string_view name) {
  using jelt_core_device::notification_sink::DeviceNotification;
  auto event =
      std::make_shared<runtime::JsonDeviceEvent>(nlohmann::json{{"type", name}, {"sequence", counter.take_next()}});
  sink.notify({DeviceNotification::CustomEvent{std::move(event)}});
}

}  // namespace vantrel_pro_plugin::gui::editor
