#include "clap_host/command_line.hpp"

#include <algorithm>
#include <charconv>
#include <optional>
#include <system_error>

#include <fmt/format.h>

namespace clap_host_tool {

const std::string_view kUsage =
    "usage: clap_host [describe] PLUGIN         the library's factories and plug-in descriptors\n"
    "       clap_host params PLUGIN             the plug-in's parameters: id, name, range, default, flags\n"
    "       clap_host render PLUGIN [options]   process audio through the plug-in into a WAV file\n"
    "       clap_host edit PLUGIN [options]     run the plug-in live with its editor open in your browser\n"
    "       clap_host -h | --help               this text\n"
    "\n"
    "render options (each at most once, except --param):\n"
    "  --input FILE       mono or stereo audio file, rendered at its own sample rate; without it\n"
    "                     a built-in 2 s stereo test signal (997 Hz over 55 Hz, peak +4.08 dBFS)\n"
    "  --output FILE      the 32-bit float WAV file to write (default render.wav)\n"
    "  --align            remove the plug-in's latency: the output lines up with the input and\n"
    "                     has its length (without it the output is delayed by the latency)\n"
    "  --param ID=VALUE   set a parameter before rendering; the plug-in reads VALUE as a host's\n"
    "                     text entry does (\"-6 dB\", \"-6\", \"50 %\", \"On\"); ID=@X sets X in 0..1\n"
    "                     of the parameter's range; \"clap_host params PLUGIN\" lists the ids\n"
    "  --state FILE       load a saved plug-in state first (--param values apply after it)\n"
    "  --save-state FILE  write the plug-in's state after rendering\n"
    "  --block FRAMES     frames per process call, 1 to 1048576 (default 512)\n"
    "  --rate HZ          sample rate of the built-in signal, 8000 to 768000 (default 48000);\n"
    "                     not with --input\n"
    "\n"
    "edit: the plug-in plays a looping signal in real time on an audio thread, its editor is open\n"
    "in a stand-in window with its GUI bridge on, and its page is served on loopback. The one line on\n"
    "standard output is the address to open in a browser (http://127.0.0.1:PORT/#bridge=...&token=...);\n"
    "it runs until Ctrl+C, SIGTERM or the end of standard input. Options (each at most once):\n"
    "  --input FILE       mono or stereo audio file to loop, at its own sample rate; without it the\n"
    "                     built-in test signal of render, looped\n"
    "  --page ZIP         the editor's page archive (default: the one built with the plug-in)\n"
    "  --port N           the page server's loopback port (default: any free port)\n"
    "  --app-data DIR     the plug-in's APPDATA folder, kept (settings, presets); the GUI bridge is\n"
    "                     switched on in its settings.json. Default: a private temporary folder,\n"
    "                     removed at exit\n"
    "  --block FRAMES     frames per process call, 1 to 1048576 (default 512)\n"
    "  --rate HZ          sample rate of the built-in signal (default 48000); not with --input\n"
    "  --seconds S        stop after S seconds\n"
    "  --report           after the address, one JSON line per parameter on standard output,\n"
    "                     {\"param\":{\"id\":N,\"name\":\"...\",\"value\":V}}, then one per change the\n"
    "                     host reads (params get_value on the main thread, every 50 ms) and at exit\n"
    "\n"
    "Exit status: 0 done; 1 the command failed (a render then writes nothing); 2 a wrong command line.\n";

namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kMaxBlockSize = 1u << 20;
constexpr double kMinRate = 8000.0;
constexpr double kMaxRate = 768000.0;

using Unexpected = std::unexpected<std::string>;

bool is_help(std::string_view arg) { return arg == "-h" || arg == "--help"; }

// The whole text is a number from `low` to `high`.
template <typename T>
bool parse_in_range(std::string_view text, T& out, T low, T high) {
  T value{};
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || ptr != text.data() + text.size() || !(value >= low && value <= high))
    return false;
  out = value;
  return true;
}

bool same_file(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  const fs::path ca = fs::weakly_canonical(fs::absolute(a, ec), ec);
  if (ec) return false;
  const fs::path cb = fs::weakly_canonical(fs::absolute(b, ec), ec);
  return !ec && ca == cb;
}

std::expected<Command, std::string> parse_plugin_only(std::string_view command,
                                                      std::span<const std::string_view> args) {
  if (args.size() != 1 || args[0].starts_with("-")) {
    return Unexpected(
        fmt::format("{} takes exactly one argument, the plug-in file: clap_host {} PLUGIN", command, command));
  }
  if (command == "params") return ParamsCommand{fs::path(args[0])};
  return DescribeCommand{fs::path(args[0])};
}

std::expected<Command, std::string> parse_render(std::span<const std::string_view> args) {
  RenderOptions options;
  std::optional<fs::path> plugin;
  std::optional<fs::path> output;
  bool block_given = false, rate_given = false;
  const auto once = [](bool& given, std::string_view flag) -> std::optional<std::string> {
    if (given) return fmt::format("{} is given twice", flag);
    given = true;
    return std::nullopt;
  };
  const auto once_path = [](std::optional<fs::path>& slot, std::string_view flag,
                            std::string_view value) -> std::optional<std::string> {
    if (slot) return fmt::format("{} is given twice", flag);
    if (value.empty()) return fmt::format("{} needs a file name", flag);
    slot = fs::path(value);
    return std::nullopt;
  };

  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view flag = args[i];
    if (!flag.starts_with("-")) {
      if (plugin)
        return Unexpected(fmt::format("unexpected argument \"{}\" (the plug-in is {})", flag, plugin->string()));
      plugin = fs::path(flag);
      continue;
    }
    // "--flag=value" or "--flag value".
    std::optional<std::string_view> inline_value;
    if (const auto equals = flag.find('='); flag.starts_with("--") && equals != std::string_view::npos) {
      inline_value = flag.substr(equals + 1);
      flag = flag.substr(0, equals);
    }
    if (flag == "--align") {
      if (inline_value) return Unexpected(std::string("--align takes no value"));
      if (options.align) return Unexpected(std::string("--align is given twice"));
      options.align = true;
      continue;
    }
    constexpr std::string_view kValueFlags[] = {"--input", "--output", "--state", "--save-state",
                                                "--param", "--block",  "--rate"};
    if (std::ranges::find(kValueFlags, flag) == std::end(kValueFlags))
      return Unexpected(fmt::format("unknown option {}", flag));
    if (!inline_value && i + 1 >= args.size()) return Unexpected(fmt::format("{} needs a value", flag));
    const std::string_view value = inline_value ? *inline_value : args[++i];

    std::optional<std::string> error;
    if (flag == "--input") {
      error = once_path(options.input, flag, value);
    } else if (flag == "--output") {
      error = once_path(output, flag, value);
    } else if (flag == "--state") {
      error = once_path(options.state, flag, value);
    } else if (flag == "--save-state") {
      error = once_path(options.save_state, flag, value);
    } else if (flag == "--param") {
      auto setting = parse_param_setting(value);
      if (!setting) return Unexpected(setting.error());
      if (std::ranges::find(options.params, setting->id, &ParamSetting::id) != options.params.end())
        return Unexpected(fmt::format("--param sets parameter {} twice", setting->id));
      options.params.push_back(std::move(*setting));
    } else if (flag == "--block") {
      error = once(block_given, flag);
      if (!error && !parse_in_range(value, options.block_size, 1u, kMaxBlockSize))
        error = fmt::format("--block expects a frame count from 1 to {}, got \"{}\"", kMaxBlockSize, value);
    } else if (flag == "--rate") {
      error = once(rate_given, flag);
      if (!error && !parse_in_range(value, options.sample_rate, kMinRate, kMaxRate))
        error = fmt::format("--rate expects a sample rate from {} to {} Hz, got \"{}\"", kMinRate, kMaxRate, value);
    }
    if (error) return Unexpected(std::move(*error));
  }

  if (!plugin) return Unexpected(std::string("render needs the plug-in file: clap_host render PLUGIN [options]"));
  options.plugin = std::move(*plugin);
  if (output) options.output = std::move(*output);
  if (rate_given && options.input)
    return Unexpected(std::string("--rate and --input conflict: an input file is rendered at its own sample rate"));
  if (options.input && same_file(*options.input, options.output))
    return Unexpected(std::string("--output names the input file; write the render to another file"));
  if (options.save_state && same_file(*options.save_state, options.output))
    return Unexpected(std::string("--save-state and --output name the same file"));
  if (options.save_state && options.input && same_file(*options.save_state, *options.input))
    return Unexpected(std::string("--save-state names the input file"));
  return options;
}

std::expected<Command, std::string> parse_edit(std::span<const std::string_view> args) {
  EditOptions options;
  options.page = fs::path(kDefaultPageArchive);
  std::optional<fs::path> plugin, page;
  bool block_given = false, rate_given = false, port_given = false, seconds_given = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view flag = args[i];
    if (!flag.starts_with("-")) {
      if (plugin)
        return Unexpected(fmt::format("unexpected argument \"{}\" (the plug-in is {})", flag, plugin->string()));
      plugin = fs::path(flag);
      continue;
    }
    std::optional<std::string_view> inline_value;
    if (const auto equals = flag.find('='); flag.starts_with("--") && equals != std::string_view::npos) {
      inline_value = flag.substr(equals + 1);
      flag = flag.substr(0, equals);
    }
    if (flag == "--report") {
      if (inline_value) return Unexpected(std::string("--report takes no value"));
      if (options.report) return Unexpected(std::string("--report is given twice"));
      options.report = true;
      continue;
    }
    constexpr std::string_view kValueFlags[] = {"--input", "--page", "--port",   "--app-data",
                                                "--block", "--rate", "--seconds"};
    if (std::ranges::find(kValueFlags, flag) == std::end(kValueFlags))
      return Unexpected(fmt::format("unknown option {}", flag));
    if (!inline_value && i + 1 >= args.size()) return Unexpected(fmt::format("{} needs a value", flag));
    const std::string_view value = inline_value ? *inline_value : args[++i];
    const auto once_path = [&](std::optional<fs::path>& slot) -> std::optional<std::string> {
      if (slot) return fmt::format("{} is given twice", flag);
      if (value.empty()) return fmt::format("{} needs a path", flag);
      slot = fs::path(value);
      return std::nullopt;
    };
    const auto once = [&](bool& given) -> std::optional<std::string> {
      if (given) return fmt::format("{} is given twice", flag);
      given = true;
      return std::nullopt;
    };
    std::optional<std::string> error;
    if (flag == "--input") {
      error = once_path(options.input);
    } else if (flag == "--page") {
      error = once_path(page);
    } else if (flag == "--app-data") {
      error = once_path(options.app_data);
    } else if (flag == "--port") {
      error = once(port_given);
      if (!error && !parse_in_range<std::uint16_t>(value, options.port, 1, 65535))
        error = fmt::format("--port expects a port from 1 to 65535, got \"{}\"", value);
    } else if (flag == "--block") {
      error = once(block_given);
      if (!error && !parse_in_range(value, options.block_size, 1u, kMaxBlockSize))
        error = fmt::format("--block expects a frame count from 1 to {}, got \"{}\"", kMaxBlockSize, value);
    } else if (flag == "--rate") {
      error = once(rate_given);
      if (!error && !parse_in_range(value, options.sample_rate, kMinRate, kMaxRate))
        error = fmt::format("--rate expects a sample rate from {} to {} Hz, got \"{}\"", kMinRate, kMaxRate, value);
    } else if (flag == "--seconds") {
      error = once(seconds_given);
      double seconds = 0.0;
      if (!error && !parse_in_range(value, seconds, 0.0, 1e9))
        error = fmt::format("--seconds expects a number of seconds, got \"{}\"", value);
      if (!error) options.seconds = seconds;
    }
    if (error) return Unexpected(std::move(*error));
  }
  if (!plugin) return Unexpected(std::string("edit needs the plug-in file: clap_host edit PLUGIN [options]"));
  options.plugin = std::move(*plugin);
  if (page) options.page = std::move(*page);
  if (rate_given && options.input)
    return Unexpected(std::string("--rate and --input conflict: an input file plays at its own sample rate"));
  return options;
}

}  // namespace

std::expected<Command, std::string> parse_command_line(std::span<const std::string_view> args) {
  if (std::ranges::any_of(args, is_help)) return HelpCommand{};
  if (args.empty()) return Unexpected(std::string("no command given"));
  const std::string_view command = args[0];
  if (command == "render") return parse_render(args.subspan(1));
  if (command == "edit") return parse_edit(args.subspan(1));
  if (command == "describe" || command == "params") return parse_plugin_only(command, args.subspan(1));
  if (command.starts_with("-")) return Unexpected(fmt::format("unknown option {}", command));
  if (args.size() == 1) return DescribeCommand{fs::path(command)};
  return Unexpected(fmt::format("unknown command \"{}\"; the commands are describe, params, render and edit", command));
}

}  // namespace clap_host_tool
