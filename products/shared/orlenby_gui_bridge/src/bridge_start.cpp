/*
 * Turns ServerOptions into a callable that starts a BrowserBridge for a given loop and plugin id,
 * and adapts the session's command provider to the table interface the bridge asks for lookups.
 * The handle it returns owns the bridge, so the bridge lasts as long as the handle; a failed start
 * yields the error's message text instead.
 */
#include "orlenby_gui_bridge/bridge_start.hpp"

namespace orlenby_gui_bridge::browser {

std::optional<BrowserCommand> RegistryCommandTable::lookup(std::string_view name) const {
  if (!registry_) return std::nullopt;
  auto found = lib::lookup_browser_command(*registry_, name);
  if (!found) return std::nullopt;
  return BrowserCommand{std::move(found->handler), found->uses_channel};
}

namespace {

class RunningBridge final : public session::BrowserBridgeHandle {
 public:
  explicit RunningBridge(BrowserBridge bridge) : bridge_(std::move(bridge)) {}

 private:
  BrowserBridge bridge_;
};

}  // namespace

session::BridgeStart bridge_start(ServerOptions options) {
  return [options = std::move(options)](const session::RunLoopHandle& loop, std::string_view plugin_id,
                                        session::CommandTableProvider provider)
             -> std::expected<std::unique_ptr<session::BrowserBridgeHandle>, std::string> {
    auto started = BrowserBridge::start(
        loop, std::string(plugin_id),
        [provider = std::move(provider)]() -> std::shared_ptr<const BrowserCommandTable> {
          // Without a provider there is still a table object, whose lookup finds no command for
          // any name.
          return std::make_shared<RegistryCommandTable>(provider ? provider() : nullptr);
        },
        options);
    if (!started) return std::unexpected(started.error().message());
    return std::make_unique<RunningBridge>(std::move(*started));
  };
}

}  // namespace orlenby_gui_bridge::browser
