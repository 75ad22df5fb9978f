// The product's part of "execute_device_command": the page's command object
// goes first to the framework's standard parameter commands, then to the
// product dispatcher, which reads the arguments, sends one typed request to
// the device, awaits the answer in place, decodes it and writes the reply
// record as JSON. Every failure is one CoreDeviceError; its text form
// "[CODE] message" is what the page's invoke is rejected with.
//
// Order: each task takes its turn in the instance's CommandOrder when it is
// created, and runs once the commands created before it have finished, so
// one instance's commands of every family take effect, and are answered, in
// the order the page sent them.
// Threads: tasks are created and polled on the GUI (run-loop) thread and never
// block it; a task waiting on a worker-pool job is woken from the pool.
// Ownership: the handler shares the device's three views; every task holds its
// own references, so a pending task keeps the views alive after the editor
// runtime is gone. Dropping a task drops the device task it awaits.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "foundation/async.hpp"
#include "jelt_core_device/core_device.hpp"
#include "jelt_core_device/managed_gui_commands.hpp"
#include "vantrel_core_device/device/vantrel_device.hpp"

namespace vantrel_pro_plugin::gui::command {

inline constexpr std::string_view kLogTarget = "vantrel_pro_plugin::gui::command";

using vantrel_pro_core_device::CoreDeviceError;
using vantrel_pro_core_device::CoreDeviceResult;
using vantrel_pro_core_device::vantrel_device::VantrelEditControl;

// A page command's task: its reply value, or the error.
using CommandTask = foundation::async::Future<CoreDeviceResult<nlohmann::json>>;

// The product dispatcher: one of the 37 product commands, by the command
// object's exact "type". Nothing runs until the task is first polled.
CommandTask dispatch_gui_command(std::shared_ptr<VantrelEditControl> edit_control, nlohmann::json command);

// Kind 2 "Unsupported Vantrel device command: <type>", or "...: missing type"
// when "type" is absent or not a string.
CoreDeviceError unsupported_command_error(const nlohmann::json& command);

class ProductDeviceCommandHandler final : public jelt_core_device::managed_gui_commands::DeviceCommandHandler {
 public:
  ProductDeviceCommandHandler(std::shared_ptr<jelt_core_device::DeviceRealtimeInfo> realtime,
                              std::shared_ptr<jelt_core_device::sync_device::Device> device,
                              std::shared_ptr<VantrelEditControl> edit_control);

  // The command's task, boxed and not yet run.
  CommandTask call(nlohmann::json command) const override;

  const std::shared_ptr<VantrelEditControl>& edit_control() const noexcept { return edit_control_; }

 private:
  std::shared_ptr<jelt_core_device::DeviceRealtimeInfo> realtime_;
  std::shared_ptr<jelt_core_device::sync_device::Device> device_;
  std::shared_ptr<VantrelEditControl> edit_control_;
};

}  // namespace vantrel_pro_plugin::gui::command
