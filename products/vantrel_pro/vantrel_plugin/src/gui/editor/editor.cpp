#include "vantrel_plugin/gui/editor/editor.hpp"

#include "orlenby_plugin_diagnostics/gui_reports.hpp"
#include "vantrel_plugin/gui/device_request/blocking_requests.hpp"
#include "vantrel_plugin/gui/editor/editor_notices.hpp"

namespace vantrel_pro_plugin::gui::editor {

VantrelEditor::VantrelEditor(VantrelEditorParts parts) : parts_(std::move(parts)) {}

VantrelEditor::~VantrelEditor() {
  parts_.controller.reset();
  parts_.hub.reset();
  parts_.report_context = {};
  parts_.edit_control.reset();
  parts_.sink.reset();
  parts_.notices.reset();
}

void VantrelEditor::check_main_thread(std::string_view api) {
  auto message = parts_.diagnostics->report_main_thread_violation(api, parts_.report_context.host_identity);
  if (message) parts_.hub->report_backend_error(kMainThreadViolationCode, std::move(*message));
}

bool VantrelEditor::is_api_supported(iface::GuiApi api, bool is_floating) {
  return parts_.controller->is_api_supported(api, is_floating);
}

std::optional<std::pair<bool, iface::GuiApi>> VantrelEditor::get_preferred_api() {
  return parts_.controller->get_preferred_api();
}

iface::PluginResult<iface::GuiSize> VantrelEditor::get_size() { return parts_.controller->get_size(); }

bool VantrelEditor::can_resize() { return parts_.controller->can_resize(); }

std::optional<iface::GuiResizeHints> VantrelEditor::get_resize_hints() { return parts_.controller->get_resize_hints(); }

iface::PluginResult<iface::GuiSize> VantrelEditor::adjust_size(std::uint32_t width, std::uint32_t height) {
  return parts_.controller->adjust_size(width, height);
}

iface::PluginStatus VantrelEditor::create(iface::GuiConfig config) {
  check_main_thread("gui.create");
  return parts_.controller->create(config);
}

void VantrelEditor::destroy() {
  device_request::set_telemetry_visibility_blocking(parts_.edit_control, /*hidden=*/true);
  device_request::release_monitor_blocking(parts_.edit_control);
  check_main_thread("gui.destroy");
  parts_.controller->destroy();
}

iface::PluginStatus VantrelEditor::set_scale(double scale) {
  check_main_thread("gui.set_scale");
  return parts_.controller->set_scale(scale);
}

iface::PluginStatus VantrelEditor::set_size(std::uint32_t width, std::uint32_t height) {
  check_main_thread("gui.set_size");
  return parts_.controller->set_size(width, height);
}

iface::PluginStatus VantrelEditor::set_parent(iface::ParentWindow parent) {
  check_main_thread("gui.set_parent");
  auto status = parts_.controller->set_parent(parent);
  if (!status && status.error().kind() == iface::PluginError::Kind::UnsupportedHostGuiThreadingModel) {
    orlenby_plugin_diagnostics::gui_reports::report_gui_failure_from_callback(
        *parts_.diagnostics, parts_.report_context, true, "set_parent", status.error().diagnostic());
  }
  return status;
}

iface::PluginStatus VantrelEditor::show() {
  check_main_thread("gui.show");
  auto status = parts_.controller->show();
  if (status) notify_editor_event(*parts_.sink, *parts_.notices, kEditorShownEvent);
  return status;
}

iface::PluginStatus VantrelEditor::hide() {
  device_request::release_monitor_blocking(parts_.edit_control);
  check_main_thread("gui.hide");
  auto status = parts_.controller->hide();
  if (status) notify_editor_event(*parts_.sink, *parts_.notices, kEditorHiddenEvent);
  return status;
}

}  // namespace vantrel_pro_plugin::gui::editor
