/*
 * Carries out the parameter commands that a GUI page sends as JSON: listing parameters, reading
 * one value, and beginning, changing and ending an edit. Each command is parsed into a variant,
 * and a visitor then runs the matching alternative against the device, the realtime values or the
 * edit control and builds the reply. There are three outcomes throughout: an empty optional means
 * the command is not one of these, an error means it was recognised but failed, and a value is the
 * reply to send.
 */
#include "jelt_core_device/standard_commands.hpp"

// g++ 12 reports the variant moved into the std::expected results as maybe
// uninitialized at -O1; every path constructs it. Popped at the end of the
// file, so the other sources of a unity batch keep the warning. (clang has no
// such warning, and would report the unknown name.)
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include <algorithm>
#include <cmath>
#include <limits>
#include <string_view>

#include <fmt/format.h>

#include "foundation/json.hpp"

namespace jelt_core_device::standard_commands {

namespace {

using nlohmann::json;

// Arguments that cannot be read are reported as an invalid parameter, with the reader's own
// message kept.
CoreDeviceError reader_error(const foundation::json::Error& error) {
  return CoreDeviceError::invalid_parameter(error.message());
}

// JSON has no notation for NaN or infinity, so these become null, while 0.5 stays 0.5.
json number_or_null(double value) { return std::isfinite(value) ? json(value) : json(nullptr); }

CoreDeviceError from_device_error(const DeviceError& error) { return CoreDeviceError{error.message, error.kind}; }

}  // namespace

// An error is possible only once the type is recognised. {"type":"other"} gives an empty result,
// so the caller can treat it as some other command, while a known type without its param_id gives
// an error.
std::expected<std::optional<StandardCommand>, CoreDeviceError> parse_standard_command(const json& command) {
  if (!command.is_object()) return std::nullopt;
  const auto type_it = command.find("type");
  if (type_it == command.end() || !type_it->is_string()) return std::nullopt;
  const std::string_view type = type_it->get_ref<const std::string&>();

  // The list command has no arguments, so it must return before the reader below insists on a
  // param_id.
  if (type == kParamListCommand) return StandardCommand{ParamList{}};
  const bool known = type == kParamValueGetCommand || type == kParamEditBeginCommand ||
                     type == kParamEditValueCommand || type == kParamEditEndCommand;
  // Leaving here keeps unrelated commands away from the reader, which would otherwise report their
  // lack of a param_id as an error.
  if (!known) return std::nullopt;

  // The argument record: "param_id" required, other members by name, unknown ones skipped.
  const auto record = foundation::json::from_nlohmann(command);
  std::uint32_t param_id = 0;
  ParamEditValue edit;
  foundation::json::RecordReader reader(record, "struct ParamEditValueCommand");
  reader.required("param_id", param_id).array_form(false);
  // The value members are read only for the value command; in the other commands they count as
  // unknown members and are skipped.
  if (type == kParamEditValueCommand) {
    reader.optional("value", edit.value)
        .optional("normalized_value", edit.normalized_value)
        .optional("value_text", edit.value_text);
  }
  if (auto read = reader.finish(); !read) return std::unexpected(reader_error(read.error()));

  if (type == kParamValueGetCommand) return StandardCommand{ParamValueGet{param_id}};
  if (type == kParamEditBeginCommand) return StandardCommand{ParamEditBegin{param_id}};
  if (type == kParamEditEndCommand) return StandardCommand{ParamEditEnd{param_id}};
  // The id was read into a local shared by all four commands, so it has to be copied into the edit
  // before that is returned.
  edit.param_id = param_id;
  return StandardCommand{std::move(edit)};
}

// The first parameter whose value or text cannot be read ends the whole call with an error, so the
// page never receives a partial list.
std::expected<std::vector<json>, CoreDeviceError> run_param_list_command(sync_device::Device& device,
                                                                         DeviceRealtimeInfo& realtime) {
  auto infos = device.param_infos();
  if (!infos) return std::unexpected(std::move(infos.error()));
  std::vector<json> entries;
  entries.reserve(infos->size());
  for (const auto& info : *infos) {
    auto value = realtime.param_value(info.id);
    if (!value) return std::unexpected(from_device_error(value.error()));
    auto text = device.value_to_text(info.id, *value);
    if (!text) return std::unexpected(std::move(text.error()));
    json entry = json::object();
    entry["param_id"] = info.id;
    entry["display_name"] = info.name;
    // The device's own value is sent here, without the scale that is applied for the host.
    entry["value"] = number_or_null(*value);
    entry["default_value"] = number_or_null(info.default_value);
    entry["text"] = std::move(*text);
    entry["step"] = nullptr;
    entry["kind"] = info.value_names ? "choice" : "numeric";
    // "options" is an array in both cases, empty for a numeric parameter, so the page can read it
    // without checking the kind.
    entry["options"] = info.value_names ? json(*info.value_names) : json::array();
    entries.push_back(std::move(entry));
  }
  return entries;
}

// With no parameters, "params" is an empty array rather than null.
json param_list_reply(std::vector<json> params) {
  json reply = json::object();
  reply["ok"] = true;
  reply["params"] = json(std::move(params));
  return reply;
}

// Used for both reading and changing a value, so the page gets the same reply shape from either
// command.
json param_value_reply(double value, const std::string& text) {
  json reply = json::object();
  reply["ok"] = true;
  reply["value"] = number_or_null(value);
  reply["text"] = text;
  return reply;
}

// nlohmann turns a braced list of pairs that start with a string into an object, so this gives
// {"ok":true} and not an array.
json ok_reply() { return json{{"ok", true}}; }

std::expected<std::optional<json>, CoreDeviceError> handle_standard_gui_command(const json& command,
                                                                                sync_device::Device& device,
                                                                                DeviceRealtimeInfo& realtime,
                                                                                ParamEditControl& edit) {
  auto parsed = parse_standard_command(command);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  if (!*parsed) return std::nullopt;

  // Has one overload for each alternative of the command variant. A new alternative without an
  // overload fails to compile at std::visit. It holds references only and lives just for that
  // call.
  struct Runner {
    sync_device::Device& device;
    DeviceRealtimeInfo& realtime;
    ParamEditControl& edit;

    std::expected<json, CoreDeviceError> operator()(const ParamList&) {
      auto params = run_param_list_command(device, realtime);
      if (!params) return std::unexpected(std::move(params.error()));
      return param_list_reply(std::move(*params));
    }
    std::expected<json, CoreDeviceError> operator()(const ParamValueGet& get) {
      auto value = realtime.param_value(get.param_id);
      if (!value) return std::unexpected(from_device_error(value.error()));
      // The text is made from the value just read, not from a second read, so the two reply fields
      // belong together.
      auto text = device.value_to_text(get.param_id, *value);
      if (!text) return std::unexpected(std::move(text.error()));
      return param_value_reply(*value, *text);
    }
    std::expected<json, CoreDeviceError> operator()(const ParamEditBegin& begin) {
      auto status = edit.begin_param_gesture(begin.param_id);
      if (!status) return std::unexpected(std::move(status.error()));
      return ok_reply();
    }
    std::expected<json, CoreDeviceError> operator()(const ParamEditValue& change) {
      ParamEditInput input;
      // A normalized_value takes precedence over value, and either one over value_text. With value
      // 0.2 and normalized_value 0.6 the edit uses 0.6; a lone value of 1.7 is clamped to 1.0.
      if (const auto number = change.normalized_value ? change.normalized_value : change.value) {
        input = ParamEditNormalized{std::clamp(*number, 0.0, 1.0)};
      } else if (change.value_text) {
        input = ParamEditText{*change.value_text};
      } else {
        return std::unexpected(CoreDeviceError::invalid_parameter("missing parameter value"));
      }
      auto applied = edit.set_param_value(change.param_id, std::move(input));
      if (!applied) return std::unexpected(std::move(applied.error()));
      // The reply carries what the edit control reports as applied, which may differ from what the
      // page asked for.
      return param_value_reply(applied->value, applied->text);
    }
    std::expected<json, CoreDeviceError> operator()(const ParamEditEnd& end) {
      auto status = edit.end_param_gesture(end.param_id);
      if (!status) return std::unexpected(std::move(status.error()));
      return ok_reply();
    }
  };

  // The first star opens the expected and the second the optional; both were checked above.
  auto reply = std::visit(Runner{device, realtime, edit}, **parsed);
  if (!reply) return std::unexpected(std::move(reply.error()));
  return std::optional<json>(std::move(*reply));
}

}  // namespace jelt_core_device::standard_commands

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
