// The device-side end of every product command. VantrelEditControl::execute
// wraps a DeviceRequest into a DeviceCommandFuture; its first poll matches the
// name against the command table, decodes the request and runs the command:
// inline, by awaiting a handler task, or by awaiting a worker-pool job. It
// resolves to the command's DeviceResponse or a CoreDeviceError.
//
// A command has one owner and is polled by one thread at a time (the GUI
// thread, or the caller of a blocking request); it may be dropped in any
// state. Dropping it releases the request payload, then the awaited task or
// job (a queued job is withdrawn, a running one finishes unheard).
#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include "foundation/async.hpp"
#include "vantrel_core_device/commands/command_task.hpp"
#include "vantrel_core_device/commands/device_payload.hpp"
#include "vantrel_core_device/device/vantrel_device.hpp"

namespace vantrel_pro_core_device::vantrel_device {

class DeviceCommandFuture {
 public:
  using Output = CoreDeviceResult<commands::DeviceResponse>;

  // Does no work: everything happens in the first poll.
  DeviceCommandFuture(std::shared_ptr<VantrelDeviceShared> device, commands::DeviceRequest request);
  DeviceCommandFuture(DeviceCommandFuture&&) noexcept = default;
  DeviceCommandFuture& operator=(DeviceCommandFuture&&) noexcept = default;

  // Pending while a handler task or job runs; the context's waker is woken
  // when polling again is useful. Polling after the result is a logic error.
  foundation::async::Poll<Output> poll(foundation::async::Context& context);

  bool is_finished() const noexcept { return progress_ == Progress::Finished; }

 private:
  enum class Progress { NotStarted, Awaiting, Finished };

  Progress progress_ = Progress::NotStarted;
  std::shared_ptr<VantrelDeviceShared> device_;
  // Declared before the request so that the request is released first.
  CommandTask<commands::DeviceResponse> awaited_;
  std::optional<commands::DeviceRequest> request_;  // until a decoder takes it
};

// The poll operation of DeviceCommandFuture.
inline foundation::async::Poll<DeviceCommandFuture::Output> dispatch_device_command(
    DeviceCommandFuture& command, foundation::async::Context& context) {
  return command.poll(context);
}

// "Device request <name> is not supported by VantrelEditControl".
std::string unsupported_request_message(std::string_view name);
// Kind 11 with `message`.
CoreDeviceError device_command_error(std::string message);

}  // namespace vantrel_pro_core_device::vantrel_device
