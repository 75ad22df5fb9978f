/*
 * Adapts the product's command handler to the page's callback: a successful reply passes through
 * as JSON, and a device error is reduced to its text. The callback shares ownership of the
 * handler.
 */
#include "vantrel_plugin/gui/command/page_command_road.hpp"

namespace vantrel_pro_plugin::gui::command {

quor::DeviceCommandHandler page_command_road(std::shared_ptr<const ProductDeviceCommandHandler> handler) {
  return [handler = std::move(handler)](nlohmann::json command) {
    return foundation::async::map(
        handler->call(std::move(command)),
        [](CoreDeviceResult<nlohmann::json> reply) -> std::expected<nlohmann::json, std::string> {
          if (!reply) return std::unexpected(error_text(reply.error()));
          return std::move(*reply);
        });
  };
}

}  // namespace vantrel_pro_plugin::gui::command
