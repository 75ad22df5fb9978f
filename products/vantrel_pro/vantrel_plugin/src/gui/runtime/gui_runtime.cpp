#include "vantrel_plugin/gui/runtime/gui_runtime.hpp"

#include <fmt/format.h>

#include "foundation/log.hpp"
#include "foundation/text.hpp"
#include "orlenby_plugin_diagnostics/gui_reports.hpp"
#include "orlenby_plugin_diagnostics/page_run_loop.hpp"
#include "vantrel_plugin/gui/command/product_command_handler.hpp"
#include "vantrel_plugin/gui/device_request/blocking_requests.hpp"

namespace vantrel_pro_plugin::gui::runtime {
namespace {

namespace async = foundation::async;
namespace managed = jelt_core_device::managed_gui_commands;
using Json = nlohmann::json;

class ConsentObserver final : public managed::ExecuteResultHook {
 public:
  explicit ConsentObserver(DiagnosticsClient& client) : client_(client) {}
  void on_result(const Json& result) override {
    if (!result.is_object()) return;
    const auto consent = result.find("crash_reporting_consent");
    if (consent != result.end() && consent->is_boolean()) client_.set_opted_out(!consent->get<bool>());
  }

 private:
  DiagnosticsClient& client_;
};

// A command that finishes the first time it runs.
template <typename Fn>
class ImmediateCommand final : public quor::UnifiedCommand {
 public:
  explicit ImmediateCommand(Fn fn) : fn_(std::move(fn)) {}
  async::Future<quor::CommandResult> run(quor::UnifiedCall call) override {
    return async::poll_fn([fn = fn_, call = std::move(call)](
                              async::Context&) mutable -> async::Poll<quor::CommandResult> { return fn(call.args); });
  }

 private:
  Fn fn_;
};

template <typename Fn>
std::shared_ptr<quor::UnifiedCommand> immediate(Fn fn) {
  return std::make_shared<ImmediateCommand<Fn>>(std::move(fn));
}

std::expected<std::string, Json> required_text(const Json& args, std::string_view name) {
  return quor::read_request_argument<std::string>(args, name);
}

std::string loggable(std::string_view page_text, std::size_t limit) {
  const std::string valid = foundation::text::to_utf8_lossy(page_text);
  return foundation::text::escape_for_log(first_code_points(valid, limit));
}

orlenby_plugin_diagnostics::gui_reports::PageLoadState to_page_load_state(const quor::SharedPageLoadState& cell) {
  using orlenby_plugin_diagnostics::gui_reports::PageLoadState;
  switch (cell->state) {
    case quor::PageLoadState::NotStarted:
      return PageLoadState::NotStarted;
    case quor::PageLoadState::Started:
      return PageLoadState::Started;
    case quor::PageLoadState::Finished:
      return PageLoadState::Finished;
  }
  return PageLoadState::NotStarted;
}

}  // namespace

std::shared_ptr<managed::ExecuteResultHook> reply_observer(DiagnosticsClient& client) {
  return std::make_shared<ConsentObserver>(client);
}

std::string_view first_code_points(std::string_view text, std::size_t limit) noexcept {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A lead byte starts a code point; continuation bytes are 10xxxxxx.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      if (count == limit) return text.substr(0, i);
      ++count;
    }
  }
  return text;
}

std::shared_ptr<quor::UnifiedCommand> log_gui_error_command(orlenby_plugin_diagnostics::DiagnosticContext context) {
  return immediate([instance_id = context.instance_id,
                    session_id = std::move(context.session_id)](const Json& args) -> quor::CommandResult {
    auto code = required_text(args, "code");
    if (!code) return std::unexpected(code.error());
    auto message = required_text(args, "message");
    if (!message) return std::unexpected(message.error());
    if (foundation::log::level_enabled(foundation::log::Level::Error)) {
      JLOG_ERROR(kLogTarget, "code={} instance={} diagnostic_session_id={} reason={}",
                 loggable(*code, kGuiErrorCodeLimit), instance_id, session_id,
                 loggable(*message, kGuiErrorMessageLimit));
    }
    return Json{{"ok", true}};
  });
}

std::shared_ptr<quor::UnifiedCommand> notice_sequence_command(std::shared_ptr<NoticeCounter> notices) {
  return immediate([notices = std::move(notices)](const Json&) -> quor::CommandResult {
    return Json{{"sequence", notices->current()}};
  });
}

std::shared_ptr<quor::UnifiedCommand> page_diagnostic_command(std::shared_ptr<PageLoadWatch> watch) {
  return immediate([watch = std::move(watch)](const Json& args) -> quor::CommandResult {
    return watch->handle_page_diagnostic(args);
  });
}

namespace {

// With the bridge on, the page runs in the web view and may run in a browser
// too; a web view that does not load it leaves the timing to the browser's
// connection.
orlenby_gui_bridge::session::BrowserRoadEvents browser_road_events(const std::shared_ptr<PageLoadWatch>& watch,
                                                                   const RunLoopHandle& loop) {
  std::weak_ptr<PageLoadWatch> weak = watch;
  return {
      [weak] {
        if (auto watch = weak.lock()) watch->bridge_started();
      },
      [weak, loop = std::weak_ptr(loop)] {
        auto watch = weak.lock();
        auto running = loop.lock();
        if (watch && running) orlenby_plugin_diagnostics::page::browser_connected(*watch, running);
      },
  };
}

}  // namespace

// A WebView2 creation that fails after the session was set up (its completion
// arrives later on the GUI thread) reaches the page road as a backend error
// and the editor's creation report.
wevel::CreationFailureReporter creation_failure_reporter(const RuntimeInputs& inputs) {
  auto context = std::make_shared<const GuiReportContext>(
      GuiReportContext{inputs.report_context.context, inputs.report_context.host_identity.clone()});
  return
      [hub = inputs.hub, diagnostics = inputs.diagnostics, context](std::string_view code, std::string_view message) {
        hub->report_backend_error(code, std::string(message));
        orlenby_plugin_diagnostics::gui_reports::report_gui_failure(
            *diagnostics, *context, false, "create_webview", PluginError::message(std::string(message)).diagnostic());
      };
}

std::expected<std::unique_ptr<CoreDeviceGuiRuntime>, PluginError> setup_gui_runtime(
    const CreationRequest& request, const RuntimeInputs& inputs, const std::shared_ptr<PageLoadWatch>& watch) {
  if (request.is_floating) return std::unexpected(PluginError::static_message("unsupported GUI configuration"));
  auto observer = reply_observer(*inputs.diagnostics);
  auto product =
      std::make_shared<const command::ProductDeviceCommandHandler>(inputs.realtime, inputs.device, inputs.edit_control);
  auto registry = managed::register_managed_gui_commands({
      inputs.host.clone(),
      inputs.plugin_name,
      inputs.hub,
      std::string(kPageLogTarget),
      std::move(product),
      std::move(observer),
      inputs.size_state,
  });
  registry->register_command(orlenby_plugin_diagnostics::vantrel_identity().page_diagnostic_command, false,
                             page_diagnostic_command(watch));
  registry->register_command(kLogGuiErrorCommand, false, log_gui_error_command(inputs.report_context.context));
  registry->register_command(kNoticeSequenceCommand, false, notice_sequence_command(inputs.notices));

  jelt_quor_gui::session::QuorGuiSessionOptions options{
      jelt_quor_gui::session::ZipFrontend{std::string(kUiScheme), std::string(kUiRootUrl), inputs.archive},
      wevel::ParentWindow::win32(reinterpret_cast<HWND>(static_cast<std::uintptr_t>(request.parent.raw))),
      inputs.plugin_id,
      request.width,
      request.height,
      false,
      creation_failure_reporter(inputs)};
  jelt_core_device::quor_gui_runtime::GuiRuntimeConfig config{
      kSnapshotInterval, inputs.device, inputs.realtime, inputs.edit_control, inputs.hub, std::string(kShortName)};
  return jelt_core_device::quor_gui_runtime::create_gui_runtime(
      request.loop, std::move(config),
      [&]() -> std::expected<std::unique_ptr<jelt_quor_gui::session::GuiPageSession>, PluginError> {
        auto session = orlenby_gui_bridge::session::GuiBridgeSession::create(
            request.loop, options, inputs.plugin_name, std::move(registry), inputs.start_bridge,
            browser_road_events(watch, request.loop), inputs.host_wants_bridge);
        if (!session) return std::unexpected(std::move(session).error());
        return std::unique_ptr<jelt_quor_gui::session::GuiPageSession>(std::move(*session));
      });
}

WebViewEditor::WebViewEditor(GuiReportContext report_context, std::unique_ptr<CoreDeviceGuiRuntime> runtime,
                             std::shared_ptr<VantrelEditControl> edit_control, DiagnosticsClient& diagnostics,
                             std::shared_ptr<PageLoadWatch> watch)
    : report_context_(std::move(report_context)),
      runtime_(std::move(runtime)),
      edit_control_(std::move(edit_control)),
      diagnostics_(diagnostics),
      watch_(std::move(watch)) {}

WebViewEditor::~WebViewEditor() {
  device_request::set_telemetry_visibility_blocking(edit_control_, /*hidden=*/true);
  watch_->pause();
  runtime_.reset();
  edit_control_.reset();
  watch_.reset();
}

void WebViewEditor::report_first_failure(bool& attempted, std::string_view stage, const PluginStatus& status) {
  if (!status && !attempted) {
    orlenby_plugin_diagnostics::gui_reports::report_gui_failure(diagnostics_, report_context_, false, stage,
                                                                status.error().diagnostic());
  }
  attempted = true;
}

PluginStatus WebViewEditor::set_scale(double scale) {
  auto status = runtime_->set_scale(scale);
  report_first_failure(scale_attempted_, "initial_scale", status);
  return status;
}

PluginStatus WebViewEditor::set_size(std::uint32_t width, std::uint32_t height) {
  auto status = runtime_->set_size(width, height);
  report_first_failure(size_attempted_, "initial_size", status);
  return status;
}

PluginStatus WebViewEditor::show(const RunLoopHandle& loop) {
  auto status = runtime_->show(loop);
  if (status) {
    device_request::set_telemetry_visibility_blocking(edit_control_, /*hidden=*/false);
    orlenby_plugin_diagnostics::page::resume(*watch_, loop);
  }
  report_first_failure(show_attempted_, "initial_show", status);
  return status;
}

PluginStatus WebViewEditor::hide() {
  watch_->pause();
  auto status = runtime_->hide();
  if (status) device_request::set_telemetry_visibility_blocking(edit_control_, /*hidden=*/true);
  return status;
}

std::expected<std::unique_ptr<jelt_quor_gui::runtime::GuiWebViewRuntime>, PluginError> create_webview(
    const CreationRequest& request, const RuntimeInputs& inputs) {
  auto watch = PageLoadWatch::create(
      *inputs.diagnostics,
      GuiReportContext{inputs.report_context.context, inputs.report_context.host_identity.clone()});
  auto runtime = setup_gui_runtime(request, inputs, watch);
  if (!runtime) {
    if (!request.is_floating) {
      orlenby_plugin_diagnostics::gui_reports::report_gui_failure(*inputs.diagnostics, inputs.report_context, false,
                                                                  "create_webview", runtime.error().diagnostic());
    }
    return std::unexpected(std::move(runtime).error());
  }
  device_request::set_telemetry_visibility_blocking(inputs.edit_control, /*hidden=*/false);
  watch->install([state = (*runtime)->page_load_state()] { return to_page_load_state(state); });
  orlenby_plugin_diagnostics::page::resume(*watch, request.loop);
  return std::make_unique<WebViewEditor>(
      GuiReportContext{inputs.report_context.context, inputs.report_context.host_identity.clone()}, std::move(*runtime),
      inputs.edit_control, *inputs.diagnostics, std::move(watch));
}

std::expected<std::unique_ptr<jelt_quor_gui::runtime::GuiWebViewRuntime>, PluginError> VantrelRuntimeFactory::create(
    const RunLoopHandle& loop, jelt_clap_adapter::plugin_interface::GuiConfig config, std::uint32_t width,
    std::uint32_t height, jelt_quor_gui::runtime::ParentWindowHandle parent) {
  return create_webview(CreationRequest{loop, config.is_floating, width, height, parent}, inputs_);
}

}  // namespace vantrel_pro_plugin::gui::runtime
