// The editor's end of the typed device commands: one request constructor and
// one reply decoder per command, over the payload types and the command table
// the device uses too, so both ends agree on every type identity.
//
// <command>_request(payload) boxes the payload under the command's name and
// asks for the command's reply type; decode_<command>_response(response)
// checks the name, then the payload's type, and only then takes the value out
// (ErrorKind::Internal "Unexpected response request id: ..." / "Unexpected response
// payload for ..." otherwise). Stateless; any thread.
#pragma once

#include <memory>
#include <utility>

#include "vantrel_core_device/commands/device_messages.hpp"
#include "vantrel_core_device/commands/dispatcher.hpp"
#include "vantrel_core_device/commands/request_codec.hpp"

namespace vantrel_pro_plugin::gui::device_request {

namespace commands = vantrel_pro_core_device::commands;
using commands::DeviceRequest;
using commands::DeviceResponse;
using commands::make_request;
using vantrel_pro_core_device::CoreDeviceError;
using vantrel_pro_core_device::CoreDeviceResult;
using vantrel_pro_core_device::vantrel_device::DeviceCommandFuture;
using vantrel_pro_core_device::vantrel_device::VantrelEditControl;

using commands::decode_response;

#define VANTREL_GUI_REQUEST_PAIR(snake, Tag, RequestType, ResponseType)                                \
  inline DeviceRequest snake##_request(commands::RequestType payload) {                                \
    return make_request<commands::command::Tag>(std::move(payload));                                   \
  }                                                                                                    \
  inline CoreDeviceResult<commands::ResponseType> decode_##snake##_response(DeviceResponse response) { \
    return commands::decode_response<commands::command::Tag>(std::move(response));                     \
  }
VANTREL_DEVICE_COMMANDS(VANTREL_GUI_REQUEST_PAIR)
#undef VANTREL_GUI_REQUEST_PAIR

}  // namespace vantrel_pro_plugin::gui::device_request
