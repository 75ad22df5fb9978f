// The editor side of one plug-in instance: the GUI size state and the
// runtime factory the GUI controller builds editors with.
// Thread: created on the host's main thread by the product factory.
#pragma once

#include <memory>
#include <string_view>

#include "jelt_core_device/gui_notification_hub.hpp"
#include "jelt_quor_gui/controller.hpp"
#include "vantrel_core_device/device/vantrel_device.hpp"

namespace vantrel_pro_plugin::gui_runtime {

inline constexpr std::string_view kLogTarget = "vantrel_pro_plugin::gui";
inline constexpr std::uint32_t kInitialWidth = 1151;
inline constexpr std::uint32_t kInitialHeight = 658;
inline constexpr jelt_quor_gui::resize::GuiSizeLimits kSizeLimits{750, 500, 2760, 1260};

// The GUI controller of one instance, with its size state and editor factory.
std::shared_ptr<jelt_quor_gui::controller::QuorGuiController> create_gui_controller(
    const jelt_clap_adapter::interface::PluginCreateContext& context,
    const std::shared_ptr<vantrel_pro_core_device::vantrel_device::VantrelDeviceShared>& device,
    std::shared_ptr<jelt_core_device::gui_notification_hub::GuiNotificationHub> hub);

}  // namespace vantrel_pro_plugin::gui_runtime
