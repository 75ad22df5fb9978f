// The five parameter commands every core device answers for the editor: the
// parameter list, one value, and a gesture's begin, values and end.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "jelt_core_device/core_device.hpp"

namespace jelt_core_device::standard_commands {

inline constexpr std::string_view kLogTarget = "jelt_core_device::standard_commands";

// The commands' "type" names (the page's are generated from these).
inline constexpr std::string_view kParamListCommand = "core.param.list";
inline constexpr std::string_view kParamValueGetCommand = "core.param.value.get";
inline constexpr std::string_view kParamEditBeginCommand = "core.param_edit.begin";
inline constexpr std::string_view kParamEditValueCommand = "core.param_edit.value";
inline constexpr std::string_view kParamEditEndCommand = "core.param_edit.end";

struct ParamList {};
struct ParamValueGet {
  std::uint32_t param_id = 0;
};
struct ParamEditBegin {
  std::uint32_t param_id = 0;
};
struct ParamEditValue {
  std::uint32_t param_id = 0;
  std::optional<double> value;
  std::optional<double> normalized_value;
  std::optional<std::string> value_text;
};
struct ParamEditEnd {
  std::uint32_t param_id = 0;
};
using StandardCommand = std::variant<ParamList, ParamValueGet, ParamEditBegin, ParamEditValue, ParamEditEnd>;

// A standard command, none when the object is not one, or a reader error
// (invalid-parameter kind).
std::expected<std::optional<StandardCommand>, CoreDeviceError> parse_standard_command(const nlohmann::json& command);

// The reply object, none when the command is not a standard one (the caller
// passes it on), or the device's error.
std::expected<std::optional<nlohmann::json>, CoreDeviceError> handle_standard_gui_command(const nlohmann::json& command,
                                                                                          sync_device::Device& device,
                                                                                          DeviceRealtimeInfo& realtime,
                                                                                          ParamEditControl& edit);

// One entry per parameter, in the device's order; the first failure ends the list.
std::expected<std::vector<nlohmann::json>, CoreDeviceError> run_param_list_command(sync_device::Device& device,
                                                                                   DeviceRealtimeInfo& realtime);

nlohmann::json param_list_reply(std::vector<nlohmann::json> params);
nlohmann::json param_value_reply(double value, const std::string& text);
nlohmann::json ok_reply();

}  // namespace jelt_core_device::standard_commands
