// The product's GUI runtime set-up and its web-view editor: the commands of
// one web view (the framework's managed commands, the page diagnostic, the
// product's two page commands), the web-view session around the embedded page
// archive, and the 16 ms parameter-snapshot timer.
//
// Thread: everything here runs on the run-loop (GUI) thread. Ownership: the
// GUI controller owns the runtime factory and each WebViewEditor it creates.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "jelt_core_device/core_device.hpp"
#include "jelt_core_device/gui_notification_hub.hpp"
#include "jelt_core_device/managed_gui_commands.hpp"
#include "jelt_core_device/quor_gui_runtime.hpp"
#include "jelt_quor_gui/resize.hpp"
#include "jelt_quor_gui/runtime.hpp"
#include "orlenby_gui_bridge/session.hpp"
#include "orlenby_plugin_diagnostics/client.hpp"
#include "orlenby_plugin_diagnostics/page.hpp"
#include "quor/unified.hpp"
#include "vantrel_core_device/device/vantrel_device.hpp"
#include "vantrel_plugin/gui/runtime/custom_event_encoder.hpp"

namespace vantrel_pro_plugin::gui::runtime {

inline constexpr std::string_view kUiScheme = "quor-plugin";
inline constexpr std::string_view kUiRootUrl = "quor-plugin://localhost/";
inline constexpr std::string_view kPageLogTarget = "vantrel_pro_plugin::gui";
inline constexpr std::string_view kShortName = "Vantrel";
inline constexpr std::string_view kLogGuiErrorCommand = "vantrel.log_gui_error";
inline constexpr std::string_view kNoticeSequenceCommand = "vantrel.notice_sequence";
inline constexpr std::chrono::nanoseconds kSnapshotInterval = std::chrono::milliseconds(16);
// Page text in "vantrel.log_gui_error" lines, in code points.
inline constexpr std::size_t kGuiErrorCodeLimit = 100;
inline constexpr std::size_t kGuiErrorMessageLimit = 2048;

using jelt_clap_adapter::plugin_interface::PluginError;
using jelt_clap_adapter::plugin_interface::PluginStatus;
using jelt_core_device::quor_gui_runtime::CoreDeviceGuiRuntime;
using jelt_quor_gui::runtime::RunLoopHandle;
using orlenby_plugin_diagnostics::DiagnosticsClient;
using orlenby_plugin_diagnostics::GuiReportContext;
using orlenby_plugin_diagnostics::page::PageLoadWatch;
using vantrel_pro_core_device::vantrel_device::VantrelEditControl;

// What the product factory gives every web view of one instance.
struct RuntimeInputs {
  jelt_quor_gui::host_identity::HostIdentity host;
  GuiReportContext report_context;
  std::string plugin_id;    // "com.orlenby.vantrel-pro"
  std::string plugin_name;  // "Vantrel Pro"
  std::shared_ptr<jelt_core_device::sync_device::Device> device;
  std::shared_ptr<jelt_core_device::DeviceRealtimeInfo> realtime;
  std::shared_ptr<VantrelEditControl> edit_control;
  std::shared_ptr<jelt_core_device::gui_notification_hub::GuiNotificationHub> hub;
  std::shared_ptr<jelt_quor_gui::resize::GuiResizeState> size_state;
  std::shared_ptr<NoticeCounter> notices;
  DiagnosticsClient* diagnostics = nullptr;
  std::span<const std::uint8_t> archive;  // the page, static storage
  orlenby_gui_bridge::session::BridgeStart start_bridge;
  // The host asked for the browser bridge for its own run (its extension,
  // orlenby_gui_bridge/host_extension.hpp), whatever the settings file says.
  bool host_wants_bridge = false;
};

// The controller's creation request.
struct CreationRequest {
  RunLoopHandle loop;
  bool is_floating = false;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  jelt_quor_gui::runtime::ParentWindowHandle parent;
};

// Tells the diagnostics client the user's crash-report choice from any
// device reply with a boolean "crash_reporting_consent".
std::shared_ptr<jelt_core_device::managed_gui_commands::ExecuteResultHook> reply_observer(DiagnosticsClient& client);

// "vantrel.log_gui_error" {"code", "message"}: logs the page's error line
// (both texts escaped and cut) and replies {"ok": true}.
std::shared_ptr<quor::UnifiedCommand> log_gui_error_command(orlenby_plugin_diagnostics::DiagnosticContext context);
// The first `limit` code points of valid UTF-8 `text`.
std::string_view first_code_points(std::string_view text, std::size_t limit) noexcept;
// "vantrel.notice_sequence": {"sequence": the counter's current value}.
std::shared_ptr<quor::UnifiedCommand> notice_sequence_command(std::shared_ptr<NoticeCounter> notices);
// "vantrel.page_diagnostic" for both roads.
std::shared_ptr<quor::UnifiedCommand> page_diagnostic_command(std::shared_ptr<PageLoadWatch> watch);

// Registers the commands, opens the session and starts the snapshot timer.
std::expected<std::unique_ptr<CoreDeviceGuiRuntime>, PluginError> setup_gui_runtime(
    const CreationRequest& request, const RuntimeInputs& inputs, const std::shared_ptr<PageLoadWatch>& watch);

// The web-view runtime the controller drives.
class WebViewEditor final : public jelt_quor_gui::runtime::GuiWebViewRuntime {
 public:
  WebViewEditor(GuiReportContext report_context, std::unique_ptr<CoreDeviceGuiRuntime> runtime,
                std::shared_ptr<VantrelEditControl> edit_control, DiagnosticsClient& diagnostics,
                std::shared_ptr<PageLoadWatch> watch);
  // Telemetry hidden, then the runtime closed (gestures ended, channels cleared).
  ~WebViewEditor() override;

  PluginStatus set_scale(double scale) override;
  PluginStatus set_size(std::uint32_t width, std::uint32_t height) override;
  PluginStatus show(const RunLoopHandle& loop) override;
  PluginStatus hide() override;

  CoreDeviceGuiRuntime& runtime() { return *runtime_; }

 private:
  void report_first_failure(bool& attempted, std::string_view stage, const PluginStatus& status);

  GuiReportContext report_context_;
  std::unique_ptr<CoreDeviceGuiRuntime> runtime_;
  std::shared_ptr<VantrelEditControl> edit_control_;
  DiagnosticsClient& diagnostics_;
  std::shared_ptr<PageLoadWatch> watch_;
  bool scale_attempted_ = false;
  bool size_attempted_ = false;
  bool show_attempted_ = false;
};

std::expected<std::unique_ptr<jelt_quor_gui::runtime::GuiWebViewRuntime>, PluginError> create_webview(
    const CreationRequest& request, const RuntimeInputs& inputs);

// The product's GuiRuntimeFactory: create_webview with the instance's parts.
class VantrelRuntimeFactory final : public jelt_quor_gui::runtime::GuiRuntimeFactory {
 public:
  explicit VantrelRuntimeFactory(RuntimeInputs inputs) : inputs_(std::move(inputs)) {}
  std::expected<std::unique_ptr<jelt_quor_gui::runtime::GuiWebViewRuntime>, PluginError> create(
      const RunLoopHandle& loop, jelt_clap_adapter::plugin_interface::GuiConfig config, std::uint32_t width,
      std::uint32_t height, jelt_quor_gui::runtime::ParentWindowHandle parent) override;

 private:
  RuntimeInputs inputs_;
};

}  // namespace vantrel_pro_plugin::gui::runtime
