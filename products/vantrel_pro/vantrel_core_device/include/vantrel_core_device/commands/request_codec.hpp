// Request decoders and reply builders of the device, and the editor's reply
// decoder. A request decoder checks, in this order, that the request is its
// command, that the sender expects the command's reply type and that the
// payload is the command's request type; the first failure releases the
// payload and gives an ErrorKind::Internal error. A builder boxes the reply under the
// command's own name. None keeps state; all may run on any thread.
#pragma once

#include <string>
#include <utility>

#include <fmt/core.h>

#include "vantrel_core_device/commands/device_messages.hpp"
#include "vantrel_parameters/core_device_error.hpp"

namespace vantrel_pro_core_device::commands {

// The request record of `Command`, or ErrorKind::Internal: "Unexpected request id:
// expected <command>, got <name>", "Unexpected response type requested for
// <command>" or "Unexpected request payload for <command>". The request is
// used up either way.
template <typename Command>
CoreDeviceResult<typename Command::Request> decode_request(DeviceRequest request) {
  using Request = typename Command::Request;
  if (request.name != Command::name)
    return std::unexpected(device_error(
        ErrorKind::Internal, fmt::format("Unexpected request id: expected {}, got {}", Command::name, request.name)));
  if (request.response_type != payload_type_id<typename Command::Response>)
    return std::unexpected(
        device_error(ErrorKind::Internal, fmt::format("Unexpected response type requested for {}", Command::name)));
  if (!request.payload.template holds<Request>())
    return std::unexpected(
        device_error(ErrorKind::Internal, fmt::format("Unexpected request payload for {}", Command::name)));
  return std::move(request.payload).template take<Request>();
}

// The reply record of `Command`, or ErrorKind::Internal: "Unexpected response request id:
// expected <command>, got <name>" or "Unexpected response payload for
// <command>". The editor's side of decode_request; the response is used up
// either way, and its payload is never read before both checks passed.
template <typename Command>
CoreDeviceResult<typename Command::Response> decode_response(DeviceResponse response) {
  using Response = typename Command::Response;
  if (response.name != Command::name)
    return std::unexpected(
        device_error(ErrorKind::Internal,
                     fmt::format("Unexpected response request id: expected {}, got {}", Command::name, response.name)));
  if (!response.payload.template holds<Response>())
    return std::unexpected(
        device_error(ErrorKind::Internal, fmt::format("Unexpected response payload for {}", Command::name)));
  return std::move(response.payload).template take<Response>();
}

// The reply of `Command` under the command's own name.
template <typename Command>
DeviceResponse build_response(typename Command::Response reply) {
  return {Command::name, DevicePayload::box(std::move(reply))};
}

// decode_<command>_request for every command; <command>_response for every
// command whose reply has content (the dispatcher fills in the empty replies).
#define VANTREL_NAMED_DECODER(snake, Tag, RequestType, ResponseType)                     \
  inline CoreDeviceResult<RequestType> decode_##snake##_request(DeviceRequest request) { \
    return decode_request<command::Tag>(std::move(request));                             \
  }
#define VANTREL_NAMED_BUILDER(snake, Tag, RequestType, ResponseType) \
  inline DeviceResponse snake##_response(ResponseType reply) { return build_response<command::Tag>(std::move(reply)); }
VANTREL_DEVICE_COMMANDS(VANTREL_NAMED_DECODER)
VANTREL_CONTENT_REPLY_COMMANDS(VANTREL_NAMED_BUILDER)
#undef VANTREL_NAMED_DECODER
#undef VANTREL_NAMED_BUILDER

}  // namespace vantrel_pro_core_device::commands
