// The editor's GUI session: the web-view session that runs the page with the
// registry's command handler and, when the user switched it on in the
// product's settings file, the external-browser bridge serving the same
// registry's browser command table.
//
// Thread: created, used and dropped on the run-loop (GUI) thread. Ownership:
// the product's GUI runtime owns the session; the session holds the registry.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "jelt_core_device/managed_gui_commands.hpp"
#include "jelt_quor_gui/runtime.hpp"
#include "jelt_quor_gui/session.hpp"
#include "orlenby_gui_bridge/lib.hpp"

namespace orlenby_gui_bridge::session {

inline constexpr std::string_view kLogTarget = "orlenby_gui_bridge::session";

using jelt_clap_adapter::plugin_interface::PluginError;
using jelt_clap_adapter::plugin_interface::PluginStatus;
using jelt_quor_gui::runtime::RunLoopHandle;
using lib::CommandTableProvider;
using lib::GuiCommandRegistry;

// A running bridge: its poll timer (which owns the server state) and its
// connection file guard. Dropping it closes every browser connection and
// deletes the file.
class BrowserBridgeHandle {
 public:
  virtual ~BrowserBridgeHandle() = default;
};

// Starts a bridge on the run loop for the plug-in id, serving the provider's table.
using BridgeStart = std::function<std::expected<std::unique_ptr<BrowserBridgeHandle>, std::string>(
    const RunLoopHandle& loop, std::string_view plugin_id, CommandTableProvider provider)>;

// The loopback WebSocket bridge serving the registry's browser command table.
BridgeStart default_bridge_start();

// True only when the product's settings file holds the JSON boolean true
// under its bridge key (settings::kEnableGuiBridgeKey). Logs nothing.
bool is_gui_bridge_enabled(std::string_view product_name);

// What the editor hears of the browser road, on the run-loop thread: the
// bridge has started (the page will be loaded by a browser) and a browser has
// become the connected one. Either may be empty.
struct BrowserRoadEvents {
  std::function<void()> bridge_started;
  std::function<void()> browser_connected;
};

class GuiBridgeSession final : public jelt_quor_gui::session::GuiPageSession {
 public:
  // Fails with the web-view session's error. A bridge that fails to start is
  // logged and left out; it never fails the session. The bridge starts when
  // the settings switch it on, or when the host asked for it
  // (`host_wants_bridge`, host_extension.hpp) for its own run.
  static std::expected<std::unique_ptr<GuiBridgeSession>, PluginError> create(
      const RunLoopHandle& loop, const jelt_quor_gui::session::QuorGuiSessionOptions& options,
      std::string_view product_name, std::shared_ptr<GuiCommandRegistry> registry, const BridgeStart& start_bridge,
      BrowserRoadEvents events = {}, bool host_wants_bridge = false);

  GuiBridgeSession(std::unique_ptr<jelt_quor_gui::session::QuorGuiSession> webview,
                   std::unique_ptr<BrowserBridgeHandle> bridge, std::shared_ptr<GuiCommandRegistry> registry);
  // The bridge first (browsers disconnect, the connection file goes), then
  // the web view, then the registry.
  ~GuiBridgeSession() override;

  PluginStatus show() override { return webview_->show(); }
  PluginStatus hide() override { return webview_->hide(); }
  PluginStatus set_size(std::uint32_t width, std::uint32_t height) override {
    return webview_->set_size(width, height);
  }
  PluginStatus set_scale(double scale) override { return webview_->set_scale(scale); }
  quor::SharedPageLoadState page_load_state() const override { return webview_->page_load_state(); }

  bool has_bridge() const noexcept { return bridge_ != nullptr; }
  const std::shared_ptr<GuiCommandRegistry>& registry() const noexcept { return registry_; }

 private:
  std::unique_ptr<jelt_quor_gui::session::QuorGuiSession> webview_;
  std::unique_ptr<BrowserBridgeHandle> bridge_;
  std::shared_ptr<GuiCommandRegistry> registry_;
};

}  // namespace orlenby_gui_bridge::session
