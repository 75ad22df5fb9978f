// How the editor's GUI session starts the browser bridge: a BrowserBridge
// whose browsers read the session registry's browser command table.
//
// Thread: the returned function runs on the run-loop thread.
#pragma once

#include "orlenby_gui_bridge/browser.hpp"
#include "orlenby_gui_bridge/session.hpp"

namespace orlenby_gui_bridge::browser {

// The registry's browser command table as the server reads it; an expired
// registry has no commands.
class RegistryCommandTable final : public BrowserCommandTable {
 public:
  explicit RegistryCommandTable(std::shared_ptr<lib::GuiCommandRegistry> registry) : registry_(std::move(registry)) {}
  std::optional<BrowserCommand> lookup(std::string_view name) const override;

 private:
  std::shared_ptr<lib::GuiCommandRegistry> registry_;
};

session::BridgeStart bridge_start(ServerOptions options = {});

}  // namespace orlenby_gui_bridge::browser
