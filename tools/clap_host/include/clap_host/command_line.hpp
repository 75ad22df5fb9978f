// The clap_host command line: which command to run and with what. Parsing
// reads no file; it refuses what cannot be right whatever the files hold
// (unknown or repeated options, conflicting options, values out of range).
#pragma once

#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "clap_host/edit.hpp"
#include "clap_host/render.hpp"

namespace clap_host_tool {

extern const std::string_view kUsage;

struct HelpCommand {};
struct DescribeCommand {
  std::filesystem::path plugin;
};
struct ParamsCommand {
  std::filesystem::path plugin;
};
using Command = std::variant<HelpCommand, DescribeCommand, ParamsCommand, RenderOptions, EditOptions>;

struct Invocation {
  Command command;
  // --verbose, accepted by every command: the plug-in's log records of every
  // level on standard error, not only its warnings and errors.
  bool verbose = false;
};

// `args` are the arguments after the program name.
std::expected<Invocation, std::string> parse_command_line(std::span<const std::string_view> args);

}  // namespace clap_host_tool
