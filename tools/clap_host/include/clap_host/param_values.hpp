// Parameter values as a person gives them on the command line, and the
// parameter list a person reads before choosing them.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "clap_host/hosted_plugin.hpp"

namespace clap_host_tool {

// "ID=TEXT": TEXT is read by the plug-in ("-6 dB", "-6", "50 %", "On");
// "ID=@X" gives X in 0..1 of the parameter's range.
struct ParamSetting {
  clap_id id = 0;
  std::string text;
};

std::expected<ParamSetting, std::string> parse_param_setting(std::string_view argument);

// The value to hand the plug-in. Errors name the parameter and the cause: an
// unknown or read-only id, a text the plug-in refuses, or a value outside
// the range. A plug-in may clamp a text to its range; a value on an end of
// the range is taken only when the plug-in's text for that end names the
// number the person gave (to its display precision).
std::expected<double, std::string> resolve_param_setting(const HostedPlugin& plugin,
                                                         std::span<const HostedParamInfo> params,
                                                         const ParamSetting& setting);

// "automatable bypass": the names of the set CLAP parameter flags.
std::string param_flag_names(std::uint32_t flags);

// A table: id, name, range (values and texts), default, its text, flags.
std::string describe_params(const HostedPlugin& plugin);

}  // namespace clap_host_tool
