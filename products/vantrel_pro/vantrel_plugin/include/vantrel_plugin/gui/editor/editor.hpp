// The product's GUI extension: every host GUI call goes to the GUI
// controller, with the product's duties around it: the main-thread check of
// lifecycle calls, monitoring and telemetry switched off when the editor goes
// away, and the "vantrel.editor_shown.v1" / "vantrel.editor_hidden.v1" notices.
//
// Thread: the host's main thread (the GUI thread), as the entry checks; the
// check here reports a foreign thread and carries on. Ownership: the core
// device adapter holds the editor as the instance's GUI extension.
#pragma once

#include <memory>
#include <string_view>

#include "jelt_clap_adapter/interface/gui.hpp"
#include "jelt_core_device/gui_notification_hub.hpp"
#include "jelt_quor_gui/controller.hpp"
#include "orlenby_plugin_diagnostics/client.hpp"
#include "vantrel_core_device/device/vantrel_device.hpp"
#include "vantrel_plugin/gui/runtime/custom_event_encoder.hpp"

namespace vantrel_pro_plugin::gui::editor {

inline constexpr std::string_view kMainThreadViolationCode = "clap.main_thread_violation";

namespace iface = jelt_clap_adapter::plugin_interface;

struct VantrelEditorParts {
  orlenby_plugin_diagnostics::GuiReportContext report_context;
  std::shared_ptr<jelt_quor_gui::controller::QuorGuiController> controller;
  std::shared_ptr<jelt_core_device::gui_notification_hub::GuiNotificationHub> hub;
  orlenby_plugin_diagnostics::DiagnosticsClient* diagnostics = nullptr;
  std::shared_ptr<vantrel_pro_core_device::vantrel_device::VantrelEditControl> edit_control;
  std::shared_ptr<jelt_core_device::notification_sink::NotificationSink> sink;
  std::shared_ptr<runtime::NoticeCounter> notices;
};

class VantrelEditor final : public iface::GuiExtension,
                            public iface::GuiApiSupport,
                            public iface::GuiSizing,
                            public iface::GuiLifecycle {
 public:
  explicit VantrelEditor(VantrelEditorParts parts);
  ~VantrelEditor() override;

  iface::GuiApiSupport& api_support() override { return *this; }
  iface::GuiSizing& sizing() override { return *this; }
  iface::GuiLifecycle& lifecycle() override { return *this; }

  bool is_api_supported(iface::GuiApi api, bool is_floating) override;

  std::optional<std::pair<bool, iface::GuiApi>> get_preferred_api() override;
  iface::PluginResult<iface::GuiSize> get_size() override;
  bool can_resize() override;
  std::optional<iface::GuiResizeHints> get_resize_hints() override;
  iface::PluginResult<iface::GuiSize> adjust_size(std::uint32_t width, std::uint32_t height) override;

  iface::PluginStatus create(iface::GuiConfig config) override;
  void destroy() override;
  iface::PluginStatus set_scale(double scale) override;
  iface::PluginStatus set_size(std::uint32_t width, std::uint32_t height) override;
  iface::PluginStatus set_parent(iface::ParentWindow parent) override;
  iface::PluginStatus show() override;
  iface::PluginStatus hide() override;

  jelt_quor_gui::controller::QuorGuiController& controller() { return *parts_.controller; }

 private:
  // Reports a call from a thread other than the recorded main thread.
  void check_main_thread(std::string_view api);

  VantrelEditorParts parts_;
};

}  // namespace vantrel_pro_plugin::gui::editor
