/*
 * Creates and runs a plugin's editor: a page session, a timer for parameter snapshots and the
 * cleanup of gestures that the page left open. The factory registers the page's commands, builds
 * the session through a callback and starts the timer once the session exists. The result is
 * wrapped in an editor object that also holds the command registry and forwards the show, hide,
 * size and scale calls. Teardown follows a fixed order: timer, open gestures, page channels,
 * control, hub, session and finally the registry.
 */
#include "jelt_core_device/quor_gui_runtime.hpp"

#include <fmt/format.h>

#include "foundation/log.hpp"
#include "jelt_core_device/error_text.hpp"

namespace jelt_core_device::quor_gui_runtime {

CoreDeviceGuiRuntime::CoreDeviceGuiRuntime(std::shared_ptr<ParamEditControl> edit_control,
                                           std::shared_ptr<gui_notification_hub::GuiNotificationHub> hub,
                                           std::unique_ptr<GuiPageSession> session,
                                           run_loop_timer::Timer snapshot_timer)
    : edit_control_(std::move(edit_control)),
      hub_(std::move(hub)),
      session_(std::move(session)),
      snapshot_timer_(std::move(snapshot_timer)) {}

// close() uses both the hub and the edit control, so it must run before either is released. The
// explicit resets set the release order independently of the order in which the members are
// declared.
CoreDeviceGuiRuntime::~CoreDeviceGuiRuntime() {
  close();
  edit_control_.reset();
  hub_.reset();
  session_.reset();
}

// The timer stops first, so snapshots are no longer scheduled while the gestures are ended and the
// page's channels are cleared.
void CoreDeviceGuiRuntime::close() {
  snapshot_timer_.stop();
  // Once the page is gone, nothing in it could end a gesture it had begun. A failure is only
  // logged, so the remaining gestures still get their turn.
  for (const std::uint32_t id : hub_->take_open_gestures()) {
    if (auto ended = edit_control_->end_param_gesture(id); !ended) {
      JLOG_WARN(kLogTarget, "failed to end parameter gesture {}: {}", id, display_text(ended.error()));
    }
  }
  hub_->clear_gui_channels();
}

// The timer starts only if the session was shown; otherwise the caller gets the session's error
// and no snapshots are started for a page that failed to appear.
PluginStatus CoreDeviceGuiRuntime::show(const RunLoopHandle& loop) {
  auto shown = session_->show();
  if (shown) snapshot_timer_.start(loop);
  return shown;
}

// The timer stops even if the session then fails to hide. The next successful show() starts it
// again.
PluginStatus CoreDeviceGuiRuntime::hide() {
  snapshot_timer_.stop();
  return session_->hide();
}

PluginStatus CoreDeviceGuiRuntime::set_size(std::uint32_t width, std::uint32_t height) {
  return session_->set_size(width, height);
}

PluginStatus CoreDeviceGuiRuntime::set_scale(double scale) { return session_->set_scale(scale); }

// Taking the session from a callback keeps this function independent of the concrete session type.
// If the callback fails, neither timer nor runtime is created.
std::expected<std::unique_ptr<CoreDeviceGuiRuntime>, PluginError> create_gui_runtime(
    const RunLoopHandle& loop, GuiRuntimeConfig config,
    const std::function<std::expected<std::unique_ptr<GuiPageSession>, PluginError>()>& make_session) {
  auto session = make_session();
  if (!session) {
    config.hub->report_backend_error(
        kWebViewCreateFailedCode,
        fmt::format("Failed to create {} WebView session: {}", config.short_name, session.error().display()));
    return std::unexpected(session.error());
  }
  // The hub is still needed here, so this has to come before the return statement moves it out of
  // config.
  auto timer = gui_notification_hub::GuiNotificationHub::param_snapshot_task(config.snapshot_interval, config.device,
                                                                             config.realtime, config.hub);
  timer.start(loop);
  return std::make_unique<CoreDeviceGuiRuntime>(std::move(config.edit_control), std::move(config.hub),
                                                std::move(*session), std::move(timer));
}

namespace {

namespace runtime = jelt_quor_gui::runtime;

// One editor: the registry its page talks to and the core device runtime.
class EditorRuntime final : public runtime::GuiWebViewRuntime {
 public:
  EditorRuntime(std::shared_ptr<managed_gui_commands::GuiCommandRegistry> registry,
                std::unique_ptr<CoreDeviceGuiRuntime> runtime)
      : runtime_(std::move(runtime)), registry_(std::move(registry)) {}
  // The runtime owns the page session, which was created with the registry's command handler, so
  // it goes first and the registry after it.
  ~EditorRuntime() override {
    runtime_.reset();
    registry_.reset();
  }
  PluginStatus set_scale(double scale) override { return runtime_->set_scale(scale); }
  PluginStatus set_size(std::uint32_t width, std::uint32_t height) override {
    return runtime_->set_size(width, height);
  }
  PluginStatus show(const RunLoopHandle& loop) override { return runtime_->show(loop); }
  PluginStatus hide() override { return runtime_->hide(); }

 private:
  std::unique_ptr<CoreDeviceGuiRuntime> runtime_;
  std::shared_ptr<managed_gui_commands::GuiCommandRegistry> registry_;
};

// Keeps the setup, so that each create() call can build a new registry and session from it.
class EditorRuntimeFactory final : public runtime::GuiRuntimeFactory {
 public:
  explicit EditorRuntimeFactory(EditorSetup setup) : setup_(std::move(setup)) {}

  std::expected<std::unique_ptr<runtime::GuiWebViewRuntime>, PluginError> create(
      const RunLoopHandle& loop, runtime::GuiConfig, std::uint32_t width, std::uint32_t height,
      runtime::ParentWindowHandle parent) override {
    const auto& rt = setup_.runtime;
    // These values are matched by position, so their order must follow the fields of the parameter
    // struct.
    auto registry = managed_gui_commands::register_managed_gui_commands({
        setup_.host,
        setup_.plugin_name,
        rt.hub,
        setup_.default_log_target,
        setup_.product_commands,
        setup_.result_hook,
        setup_.size_state,
    });
    // The parent arrives as a raw integer and is turned into a Win32 window handle, so this path
    // is specific to Windows.
    jelt_quor_gui::session::QuorGuiSessionOptions options{
        setup_.frontend,  wevel::ParentWindow::win32(reinterpret_cast<HWND>(static_cast<std::uintptr_t>(parent.raw))),
        setup_.plugin_id, width,
        height,           false};
    // The lambda refers to the local options and registry. That works because create_gui_runtime
    // calls it before returning and does not keep it.
    auto created = create_gui_runtime(loop, rt, [&]() -> std::expected<std::unique_ptr<GuiPageSession>, PluginError> {
      auto session = jelt_quor_gui::session::QuorGuiSession::create(options, registry->command_handler());
      if (!session) return std::unexpected(session.error());
      return std::unique_ptr<GuiPageSession>(std::move(*session));
    });
    if (!created) return std::unexpected(created.error());
    return std::make_unique<EditorRuntime>(std::move(registry), std::move(*created));
  }

 private:
  EditorSetup setup_;
};

}  // namespace

std::shared_ptr<runtime::GuiRuntimeFactory> editor_runtime_factory(EditorSetup setup) {
  return std::make_shared<EditorRuntimeFactory>(std::move(setup));
}

}  // namespace jelt_core_device::quor_gui_runtime
