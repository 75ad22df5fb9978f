// The product handler as "execute_device_command" takes it: a failed command
// becomes the error's text form "[CODE] message", which rejects the page's invoke.
#pragma once

#include <memory>

#include "quor/unified.hpp"
#include "vantrel_plugin/gui/command/product_command_handler.hpp"

namespace vantrel_pro_plugin::gui::command {

// Shares the handler; called on the GUI thread for each page command.
quor::DeviceCommandHandler page_command_road(std::shared_ptr<const ProductDeviceCommandHandler> handler);

}  // namespace vantrel_pro_plugin::gui::command
