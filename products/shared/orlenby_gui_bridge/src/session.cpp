/*
 * Builds a GUI session from a webview and, when the host or the settings file asks for it, a
 * browser bridge, both working on one command registry. GuiBridgeSession::create makes the webview
 * first and then calls the given BridgeStart with a provider of the registry. default_bridge_start
 * adapts that provider to the table type the bridge reads. The session shares ownership of the
 * registry, while the provider holds it only weakly.
 */
#include "orlenby_gui_bridge/session.hpp"

#include "foundation/log.hpp"
#include "foundation/text.hpp"
#include "orlenby_gui_bridge/browser.hpp"
#include "vantrel_settings/global_settings.hpp"
#include "vantrel_settings/settings_file.hpp"

namespace orlenby_gui_bridge::session {

namespace {

// The registry's browser command table as the bridge reads it.
class RegistryCommandTable final : public browser::BrowserCommandTable {
 public:
  explicit RegistryCommandTable(std::shared_ptr<GuiCommandRegistry> registry) : registry_(std::move(registry)) {}
  std::optional<browser::BrowserCommand> lookup(std::string_view name) const override {
    auto found = lib::lookup_browser_command(*registry_, name);
    if (!found) return std::nullopt;
    return browser::BrowserCommand{std::move(found->handler), found->uses_channel};
  }

 private:
  std::shared_ptr<GuiCommandRegistry> registry_;
};

// Owns the started bridge behind the handle type that the session keeps, so destroying the handle
// destroys the bridge.
class RunningBridge final : public BrowserBridgeHandle {
 public:
  explicit RunningBridge(browser::BrowserBridge bridge) : bridge_(std::move(bridge)) {}

 private:
  browser::BrowserBridge bridge_;
};

}  // namespace

BridgeStart default_bridge_start() {
  return [](const RunLoopHandle& loop, std::string_view plugin_id,
            CommandTableProvider provider) -> std::expected<std::unique_ptr<BrowserBridgeHandle>, std::string> {
    browser::CommandTableProvider tables =
        [provider = std::move(provider)]() -> std::shared_ptr<const browser::BrowserCommandTable> {
      auto registry = provider();
      // The registry is already gone, so the bridge gets no table.
      if (!registry) return nullptr;
      // The table shares ownership, so the registry lives at least as long as a table made from
      // it.
      return std::make_shared<const RegistryCommandTable>(std::move(registry));
    };
    auto bridge = browser::BrowserBridge::start(loop, std::string(plugin_id), std::move(tables));
    if (!bridge) return std::unexpected(bridge.error().message());
    return std::make_unique<RunningBridge>(std::move(*bridge));
  };
}

// The bridge is off unless the file clearly turns it on: a missing path, unreadable text, invalid
// UTF-8, broken JSON or a value that is not a boolean all answer false. The string "true" does not
// count.
bool is_gui_bridge_enabled(std::string_view product_name) {
  const auto path = vantrel_settings::settings_file_path(product_name);
  if (!path) return false;
  // Read as every reader of the file reads it: a FIFO or a device there is
  // refused at once, and no more than the bound is read.
  const auto text = vantrel_settings::read_settings_text(*path);
  if (!text || !foundation::text::is_valid_utf8(*text)) return false;
  // With exceptions off, broken JSON gives a discarded value, which the object test below rejects.
  const auto value = nlohmann::json::parse(*text, nullptr, /*allow_exceptions=*/false);
  if (!value.is_object()) return false;
  const auto found = value.find(vantrel_settings::kEnableGuiBridgeKey);
  return found != value.end() && found->is_boolean() && found->get<bool>();
}

std::expected<std::unique_ptr<GuiBridgeSession>, PluginError> GuiBridgeSession::create(
    const RunLoopHandle& loop, const jelt_quor_gui::session::QuorGuiSessionOptions& options,
    std::string_view product_name, std::shared_ptr<GuiCommandRegistry> registry, const BridgeStart& start_bridge,
    BrowserRoadEvents events, bool host_wants_bridge) {
  // The registry is used here without a check, so the caller must pass one that is not null.
  auto webview = jelt_quor_gui::session::QuorGuiSession::create(options, registry->command_handler());
  if (!webview) return std::unexpected(std::move(webview).error());
  std::unique_ptr<BrowserBridgeHandle> bridge;
  // When the host asks for the bridge the settings file is not read at all.
  if (host_wants_bridge || is_gui_bridge_enabled(product_name)) {
    // The bridge asks for the table each time a browser becomes the connected one.
    CommandTableProvider provider = [registry = std::weak_ptr(registry),
                                     connected = std::move(events.browser_connected)] {
      if (connected) connected();
      // The weak pointer keeps a running bridge from holding the registry alive; once the registry
      // is released this gives null.
      return registry.lock();
    };
    // An empty BridgeStart is handled like a failed start.
    auto started = start_bridge ? start_bridge(loop, options.plugin_id, std::move(provider))
                                : std::unexpected(std::string("no browser bridge in this build"));
    if (started) {
      bridge = std::move(*started);
      if (events.bridge_started) events.bridge_started();
    } else {
      // A failed bridge is only logged and the session goes on without it, whereas a failed
      // webview ends create with an error.
      JLOG_ERROR(kLogTarget, "Failed to start GUI browser bridge: {}", started.error());
    }
  }
  return std::make_unique<GuiBridgeSession>(std::move(*webview), std::move(bridge), std::move(registry));
}

GuiBridgeSession::GuiBridgeSession(std::unique_ptr<jelt_quor_gui::session::QuorGuiSession> webview,
                                   std::unique_ptr<BrowserBridgeHandle> bridge,
                                   std::shared_ptr<GuiCommandRegistry> registry)
    : webview_(std::move(webview)), bridge_(std::move(bridge)), registry_(std::move(registry)) {}

GuiBridgeSession::~GuiBridgeSession() {
  // The order matters: the bridge goes first, so it cannot ask for the command table while the
  // webview and the session's hold on the registry are being taken down.
  bridge_.reset();
  webview_.reset();
  registry_.reset();
}

}  // namespace orlenby_gui_bridge::session
