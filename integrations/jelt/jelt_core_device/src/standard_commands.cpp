#include "jelt_core_device/standard_commands.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string_view>

#include <fmt/format.h>

namespace jelt_core_device::standard_commands {

namespace {

using nlohmann::json;

std::string describe(const json& value) {
  switch (value.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return fmt::format("boolean `{}`", value.get<bool>());
    case json::value_t::string: return fmt::format("string \"{}\"", value.get_ref<const std::string&>());
    case json::value_t::number_integer:
    case json::value_t::number_unsigned: return fmt::format("integer `{}`", value.dump());
    case json::value_t::number_float: return fmt::format("floating point `{}`", value.dump());
    case json::value_t::array: return "sequence";
    default: return "map";
  }
}

CoreDeviceError reader_error(std::string message) { return CoreDeviceError::invalid_parameter(std::move(message)); }

std::expected<std::uint32_t, CoreDeviceError> read_param_id(const json& command) {
  const auto it = command.find("param_id");
  if (it == command.end()) return std::unexpected(reader_error("missing field `param_id`"));
  const json& value = *it;
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    if (number <= std::numeric_limits<std::uint32_t>::max()) return static_cast<std::uint32_t>(number);
  } else if (value.is_number_integer()) {
    const auto number = value.get<std::int64_t>();
    if (number >= 0 && number <= std::numeric_limits<std::uint32_t>::max()) return static_cast<std::uint32_t>(number);
  } else {
    return std::unexpected(reader_error(fmt::format("invalid type: {}, expected u32", describe(value))));
  }
  return std::unexpected(reader_error(fmt::format("invalid value: {}, expected u32", describe(value))));
}

std::expected<std::optional<double>, CoreDeviceError> read_number(const json& command, const char* name) {
  const auto it = command.find(name);
  if (it == command.end() || it->is_null()) return std::nullopt;
  if (!it->is_number()) {
    return std::unexpected(reader_error(fmt::format("invalid type: {}, expected f64", describe(*it))));
  }
  return it->get<double>();
}

std::expected<std::optional<std::string>, CoreDeviceError> read_text(const json& command, const char* name) {
  const auto it = command.find(name);
  if (it == command.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) {
    return std::unexpected(reader_error(fmt::format("invalid type: {}, expected a string", describe(*it))));
  }
  return it->get<std::string>();
}

json number_or_null(double value) { return std::isfinite(value) ? json(value) : json(nullptr); }

CoreDeviceError from_device_error(const DeviceError& error) { return CoreDeviceError{error.message, error.kind}; }

}  // namespace

std::expected<std::optional<StandardCommand>, CoreDeviceError> parse_standard_command(json command) {
  if (!command.is_object()) return std::nullopt;
  const auto type_it = command.find("type");
  if (type_it == command.end() || !type_it->is_string()) return std::nullopt;
  const std::string_view type = type_it->get_ref<const std::string&>();

  if (type == "core.param.list") return StandardCommand{ParamList{}};
  const bool known = type == "core.param.value.get" || type == "core.param_edit.begin" ||
                     type == "core.param_edit.value" || type == "core.param_edit.end";
  if (!known) return std::nullopt;

  auto param_id = read_param_id(command);
  if (!param_id) return std::unexpected(param_id.error());
  if (type == "core.param.value.get") return StandardCommand{ParamValueGet{*param_id}};
  if (type == "core.param_edit.begin") return StandardCommand{ParamEditBegin{*param_id}};
  if (type == "core.param_edit.end") return StandardCommand{ParamEditEnd{*param_id}};

  ParamEditValue edit{*param_id, std::nullopt, std::nullopt, std::nullopt};
  auto value = read_number(command, "value");
  if (!value) return std::unexpected(value.error());
  auto normalized = read_number(command, "normalized_value");
  if (!normalized) return std::unexpected(normalized.error());
  auto text = read_text(command, "value_text");
  if (!text) return std::unexpected(text.error());
  edit.value = *value;
  edit.normalized_value = *normalized;
  edit.value_text = std::move(*text);
  return StandardCommand{std::move(edit)};
}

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
    entry["value"] = number_or_null(*value);
    entry["default_value"] = number_or_null(info.default_value);
    entry["text"] = std::move(*text);
    entry["step"] = nullptr;
    entry["kind"] = info.value_names ? "choice" : "numeric";
    entry["options"] = info.value_names ? json(*info.value_names) : json::array();
    entries.push_back(std::move(entry));
  }
  return entries;
}

json param_list_reply(std::vector<json> params) {
  json reply = json::object();
  reply["ok"] = true;
  reply["params"] = json(std::move(params));
  return reply;
}

json param_value_reply(double value, const std::string& text) {
  json reply = json::object();
  reply["ok"] = true;
  reply["value"] = number_or_null(value);
  reply["text"] = text;
  return reply;
}

json ok_reply() { return json{{"ok", true}}; }

std::expected<std::optional<json>, CoreDeviceError> handle_standard_gui_command(const json& command,
                                                                               sync_device::Device& device,
                                                                               DeviceRealtimeInfo& realtime,
                                                                               ParamEditControl& edit) {
  auto parsed = parse_standard_command(command);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  if (!*parsed) return std::nullopt;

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
      if (const auto number = change.normalized_value ? change.normalized_value : change.value) {
        input = ParamEditNormalized{std::clamp(*number, 0.0, 1.0)};
      } else if (change.value_text) {
        input = ParamEditText{*change.value_text};
      } else {
        return std::unexpected(CoreDeviceError::invalid_parameter("missing parameter value"));
      }
      auto applied = edit.set_param_value(change.param_id, std::move(input));
      if (!applied) return std::unexpected(std::move(applied.error()));
      return param_value_reply(applied->value, applied->text);
    }
    std::expected<json, CoreDeviceError> operator()(const ParamEditEnd& end) {
      auto status = edit.end_param_gesture(end.param_id);
      if (!status) return std::unexpected(std::move(status.error()));
      return ok_reply();
    }
  };

  auto reply = std::visit(Runner{device, realtime, edit}, **parsed);
  if (!reply) return std::unexpected(std::move(reply.error()));
  return std::optional<json>(std::move(*reply));
}

}  // namespace jelt_core_device::standard_commands
