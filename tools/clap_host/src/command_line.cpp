/*
 * Turns the program's arguments into one Invocation, or into an error text for the user.
 * parse_command_line takes --verbose out, parse_command chooses by the first word, and the render
 * and edit parsers draw one Argument at a time from an ArgumentReader and pass it to a small
 * setter. A setter returns nothing on success and a message on failure, so each loop has one place
 * where it gives up. Rules that involve two options are checked after the loop, so the order in
 * which the options were written does not matter.
 */
#include "clap_host/command_line.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <iterator>
#include <optional>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "clap_host/standard_streams.hpp"

namespace clap_host_tool {

// The limits in this text are written out by hand: 1048576 repeats kMaxBlockSize, and 8000 and
// 768000 repeat kMinRate and kMaxRate. Change them together, and likewise the option names, which
// the parsers list in kSwitches and kValueFlags.
const std::string_view kUsage =
    "usage: clap_host [describe] PLUGIN         the library's factories and plug-in descriptors\n"
    "       clap_host params PLUGIN             the plug-in's parameters: id, name, range, default, flags\n"
    "       clap_host render PLUGIN [options]   process audio through the plug-in into a WAV file\n"
    "       clap_host edit PLUGIN [options]     run the plug-in live with its editor open in your browser\n"
    "       clap_host -h | --help               this text\n"
    "\n"
    "every command:\n"
    "  --verbose          the plug-in's informational log records on standard error too; without\n"
    "                     it, and without a JELT_LOG filter of your own, only its warnings and\n"
    "                     errors (JELT_LOG=debug or trace shows more; its log file keeps them)\n"
    "\n"
    "render options (each at most once, except --param):\n"
    "  --input FILE       mono or stereo audio file, rendered at its own sample rate; without it\n"
    "                     a built-in 2 s stereo test signal (997 Hz over 55 Hz, peak +4.08 dBFS);\n"
    "                     - or a pipe: read to its end\n"
    "  --output FILE      the 32-bit float WAV file to write (default render.wav; RF64 past 4 GiB);\n"
    "                     - or /dev/stdout writes it to standard output, and the summary to\n"
    "                     standard error\n"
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
    "standard output is the address to open in a browser (http://127.0.0.1:PORT/#bridge=...&token=...).\n"
    "It runs until Ctrl+C or SIGTERM, or until standard input ends where that is a request to stop:\n"
    "a pipe that closes, or Ctrl+D on a terminal while the host runs in the foreground. Standard\n"
    "input that is /dev/null, a file or another device is not read, nor is the terminal while the\n"
    "host is a background job, so `clap_host edit PLUGIN &` keeps running; `kill %1` or\n"
    "`kill PID` (SIGTERM) stops it. Options (each at most once):\n"
    "  --input FILE       mono or stereo audio file to loop, at its own sample rate; without it the\n"
    "                     built-in test signal of render, looped\n"
    "  --page ZIP         the editor's page archive (default: the one built with the plug-in)\n"
    "  --port N           the page server's loopback port (default: any free port)\n"
    "  --app-data DIR     the plug-in's APPDATA folder, kept (settings, presets); its settings are\n"
    "                     left as they are. Default: a private temporary folder, removed at exit\n"
    "  --block FRAMES     frames per process call, 1 to 1048576 (default 512)\n"
    "  --rate HZ          sample rate of the built-in signal (default 48000); not with --input\n"
    "  --seconds S        stop after S seconds\n"
    "  --ignore-stdin     never read standard input, even a pipe: its end does not stop the host\n"
    "  --report           after the address, one JSON line per parameter on standard output,\n"
    "                     {\"param\":{\"id\":N,\"name\":\"...\",\"value\":V}}, then one per change the\n"
    "                     host reads (params get_value on the main thread, every 50 ms) and at exit;\n"
    "                     after a change of the plug-in's gesture counts (all parameters, since the\n"
    "                     start), {\"gestures\":{\"begun\":N,\"ended\":N}}\n"
    "\n"
    "Exit status: 0 done; 1 the command failed (a render then creates or replaces no file; a pipe,\n"
    "FIFO or device it wrote into has what was rendered before the failure); 2 a wrong command line.\n";

namespace {

namespace fs = std::filesystem;

// 1 << 20 is 1048576 frames, itself still accepted.
constexpr std::uint32_t kMaxBlockSize = 1u << 20;
// Both ends are accepted. They bound what --rate may say, in render and edit alike; the rate of an
// input file is not checked against them here.
constexpr double kMinRate = 8000.0;
constexpr double kMaxRate = 768000.0;

using Unexpected = std::unexpected<std::string>;

// Tested on every argument before any command is parsed, so it also matches where a value would
// stand: "render --output -h" asks for help.
bool is_help(std::string_view arg) { return arg == "-h" || arg == "--help"; }

// The whole text is a number from `low` to `high`.
template <typename T>
bool parse_in_range(std::string_view text, T& out, T low, T high) {
  // The number is read into a local, so that `out` keeps its former value, usually a default, when
  // the text is refused.
  T value{};
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first character that does not fit, so the end pointer has to reach the
  // end of the text: "512x" reads 512 but is refused. A number too large for T comes back as an
  // error code. The range is written as a negated "inside" test because from_chars reads "nan" for
  // a double, and a NaN fails both comparisons.
  if (text.empty() || ec != std::errc() || ptr != text.data() + text.size() || !(value >= low && value <= high))
    return false;
  out = value;
  return true;
}

// One file under two names: through links, other spellings, hard links and
// the descriptor folder (/dev/stdout and the pipe it is) alike. Existing
// files are compared by device and inode; a name not yet there by its path.
bool same_file(const fs::path& a, const fs::path& b) {
  struct stat sa {};
  struct stat sb {};
  const bool a_exists = ::stat(a.c_str(), &sa) == 0, b_exists = ::stat(b.c_str(), &sb) == 0;
  // The inode alone is not enough: two file systems can each have a file with the same number.
  if (a_exists && b_exists) return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
  // If only one of the names leads to a file, they cannot be the same one.
  if (a_exists != b_exists) return false;
  std::error_code ec;
  // Made absolute first, since a relative path of which nothing exists may stay relative:
  // "out.wav" and "/work/out.wav" have to compare equal when the current folder is /work. The weak
  // form resolves the part that exists and only normalizes the rest, where canonical would fail on
  // a missing file.
  const fs::path ca = fs::weakly_canonical(fs::absolute(a, ec), ec);
  if (ec) return false;
  const fs::path cb = fs::weakly_canonical(fs::absolute(b, ec), ec);
  // A path that cannot be resolved counts as a different file, so the command is not refused for
  // it.
  return !ec && ca == cb;
}

// Handles describe and params, which have no options of their own. `args` starts after the command
// word; `command` picks the result and fills in the message.
std::expected<Command, std::string> parse_plugin_only(std::string_view command,
                                                      std::span<const std::string_view> args) {
  // The count is tested first, so args[0] exists when it is read. A leading dash is refused rather
  // than taken for a file name; a file really called "-x" can be given as "./-x".
  if (args.size() != 1 || args[0].starts_with("-")) {
    return Unexpected(
        fmt::format("{} takes exactly one argument, the plug-in file: clap_host {} PLUGIN", command, command));
  }
  if (command == "params") return ParamsCommand{fs::path(args[0])};
  return DescribeCommand{fs::path(args[0])};
}

// One argument of an option list: the plug-in file (no flag), a switch (no
// value), or a flag with its value, written "--flag value" or "--flag=value".
struct Argument {
  // Empty for the plug-in file, which is how the parsers' loops recognize it.
  std::string_view flag;
  // Empty for a switch, but also for a flag written as "--input=", so the setters have to check
  // it. Both members are views into the argument strings and must not outlive them.
  std::string_view value;
};

// Reads a command's arguments one at a time, knowing which flags are switches
// and which take a value.
class ArgumentReader {
 public:
  // Copies only the spans: the arguments and both flag lists have to live as long as the reader.
  ArgumentReader(std::span<const std::string_view> args, std::span<const std::string_view> switches,
                 std::span<const std::string_view> value_flags)
      : args_(args), switches_(switches), value_flags_(value_flags) {}

  // Has to be false before next() is called, which reads its first argument without a check.
  bool done() const { return next_ >= args_.size(); }

  // Consumes one argument, or two when a flag's value stands apart: "--block 64" takes two and
  // "--block=64" one, and both give the flag "--block" with the value "64". The error is a
  // finished message for the user.
  std::expected<Argument, std::string> next() {
    std::string_view flag = args_[next_++];
    // A lone "-" goes on as a flag and ends as an unknown option; it means a standard stream only
    // as the value of an option.
    if (!flag.starts_with("-")) return Argument{{}, flag};
    std::optional<std::string_view> inline_value;
    // Split at the first "=" only, so "--param=7=0.5" becomes "--param" with the value "7=0.5". A
    // single-dash argument is left whole.
    if (const auto equals = flag.find('='); flag.starts_with("--") && equals != std::string_view::npos) {
      inline_value = flag.substr(equals + 1);
      flag = flag.substr(0, equals);
    }
    // A switch never takes the following argument: in "--align song.clap" the file is left for the
    // next call. "--align=1" is refused.
    if (std::ranges::find(switches_, flag) != switches_.end()) {
      if (inline_value) return Unexpected(fmt::format("{} takes no value", flag));
      return Argument{flag, {}};
    }
    // Checked before the missing value, so that a misspelt flag at the end of the line is reported
    // as unknown.
    if (std::ranges::find(value_flags_, flag) == value_flags_.end())
      return Unexpected(fmt::format("unknown option {}", flag));
    // An empty inline value counts as given here; whether it may be empty is for the setter to
    // decide.
    if (!inline_value && done()) return Unexpected(fmt::format("{} needs a value", flag));
    // The next argument is taken whatever it looks like, which lets "--input -" work. It also
    // means that "--block --rate" hands "--rate" to --block, where it fails as a number.
    return Argument{flag, inline_value ? *inline_value : args_[next_++]};
  }

 private:
  std::span<const std::string_view> args_;
  std::span<const std::string_view> switches_;
  std::span<const std::string_view> value_flags_;
  // Index of the first argument not yet read; it only moves forward.
  std::size_t next_ = 0;
};

// A second bare word is an error, and the message names both, since it is often a stray value: in
// "a.clap --align yes" the word "yes" ends up here.
std::optional<std::string> set_plugin(std::optional<fs::path>& plugin, std::string_view arg) {
  if (plugin) return fmt::format("unexpected argument \"{}\" (the plug-in is {})", arg, plugin->string());
  plugin = fs::path(arg);
  return std::nullopt;
}

// `given` may be the option itself: for --align and --report the flag that marks the repeat is
// also the setting, which works as long as it starts out false.
std::optional<std::string> set_once(bool& given, std::string_view flag) {
  if (given) return fmt::format("{} is given twice", flag);
  given = true;
  return std::nullopt;
}

// The filled slot is itself the mark that the option was given. An option with a default therefore
// needs an empty slot of its own first, as --output and --page have, or its first use would look
// like a repeat.
std::optional<std::string> set_path_once(std::optional<fs::path>& slot, const Argument& arg) {
  if (slot) return fmt::format("{} is given twice", arg.flag);
  // Reached by "--input=" and by an empty quoted shell variable. An empty path would otherwise
  // pass for a given one.
  if (arg.value.empty()) return fmt::format("{} needs a path", arg.flag);
  slot = fs::path(arg.value);
  return std::nullopt;
}

// Needs a separate `given` because block_size already holds its default and cannot show whether it
// was set. The lower bound of 1 refuses 0.
std::optional<std::string> set_block_size(bool& given, std::uint32_t& block_size, const Argument& arg) {
  if (auto error = set_once(given, arg.flag)) return error;
  if (!parse_in_range(arg.value, block_size, 1u, kMaxBlockSize))
    return fmt::format("--block expects a frame count from 1 to {}, got \"{}\"", kMaxBlockSize, arg.value);
  return std::nullopt;
}

// The caller keeps `given` for later: it also decides whether --rate conflicts with --input.
std::optional<std::string> set_sample_rate(bool& given, double& sample_rate, const Argument& arg) {
  if (auto error = set_once(given, arg.flag)) return error;
  if (!parse_in_range(arg.value, sample_rate, kMinRate, kMaxRate))
    return fmt::format("--rate expects a sample rate from {} to {} Hz, got \"{}\"", kMinRate, kMaxRate, arg.value);
  return std::nullopt;
}

// Collects the options in any order, then checks what they mean together. The plug-in path may
// stand before, between or after the flags. A flag has to be both in a list here and in the chain
// below: the list lets the reader accept it, the chain stores it.
std::expected<Command, std::string> parse_render(std::span<const std::string_view> args) {
  constexpr std::string_view kSwitches[] = {"--align"};
  constexpr std::string_view kValueFlags[] = {"--input", "--output", "--state", "--save-state",
                                              "--param", "--block",  "--rate"};
  RenderOptions options;
  // `output` is held apart from options.output, so that a repeat can be told from the default.
  std::optional<fs::path> plugin, output;
  bool block_given = false, rate_given = false;
  for (ArgumentReader reader(args, kSwitches, kValueFlags); !reader.done();) {
    const auto arg = reader.next();
    if (!arg) return Unexpected(arg.error());
    std::optional<std::string> error;
    if (arg->flag.empty()) {
      error = set_plugin(plugin, arg->value);
    } else if (arg->flag == "--align") {
      error = set_once(options.align, arg->flag);
    } else if (arg->flag == "--input") {
      error = set_path_once(options.input, *arg);
    } else if (arg->flag == "--output") {
      error = set_path_once(output, *arg);
    } else if (arg->flag == "--state") {
      error = set_path_once(options.state, *arg);
    } else if (arg->flag == "--save-state") {
      error = set_path_once(options.save_state, *arg);
    } else if (arg->flag == "--param") {
      auto setting = parse_param_setting(arg->value);
      if (!setting) return Unexpected(setting.error());
      // Repeats are found by the parsed id, not by the text, so "7=0.5" and "7=@0.5" collide
      // although they differ as strings.
      if (std::ranges::find(options.params, setting->id, &ParamSetting::id) != options.params.end())
        return Unexpected(fmt::format("--param sets parameter {} twice", setting->id));
      options.params.push_back(std::move(*setting));
    } else if (arg->flag == "--block") {
      error = set_block_size(block_given, options.block_size, *arg);
    } else if (arg->flag == "--rate") {
      error = set_sample_rate(rate_given, options.sample_rate, *arg);
    }
    // The one exit for the setters' messages; the first error ends the parse.
    if (error) return Unexpected(std::move(*error));
  }

  if (!plugin) return Unexpected(std::string("render needs the plug-in file: clap_host render PLUGIN [options]"));
  options.plugin = std::move(*plugin);
  // Moved over only when given, so that the default name survives.
  if (output) options.output = std::move(*output);
  // Refused rather than ignored: the input's own rate would win and the requested one would have
  // no effect.
  if (rate_given && options.input)
    return Unexpected(std::string("--rate and --input conflict: an input file is rendered at its own sample rate"));
  // "-" is standard input for what is read, standard output for what is written.
  const auto in = [](const fs::path& path) { return standard_stream_path(path, STDIN_FILENO); };
  // Which stream "-" stands for depends on the option's direction, so each path below goes through
  // the lambda that fits its use before it is compared: --input and --state through `in`, --output
  // and --save-state through `out`.
  const auto out = [](const fs::path& path) { return standard_stream_path(path, STDOUT_FILENO); };
  // These checks run before anything is rendered, so a mix-up of names is reported while the input
  // is still whole.
  if (options.input && same_file(in(*options.input), out(options.output)))
    return Unexpected(std::string("--output names the input file; write the render to another file"));
  // Both are results of the same render, and one would take the place of the other.
  if (options.save_state && same_file(out(*options.save_state), out(options.output)))
    return Unexpected(std::string("--save-state and --output name the same file"));
  if (options.save_state && options.input && same_file(out(*options.save_state), in(*options.input)))
    return Unexpected(std::string("--save-state names the input file"));
  // --state and --save-state may name one file: it is read before the render
  // and replaced as a whole after it.
  if (options.state && same_file(in(*options.state), out(options.output)))
    return Unexpected(std::string("--output names the --state file; write the render to another file"));
  return options;
}

// Works like parse_render, with its own flags. No paths are compared, as none of these options
// names a file for a result.
std::expected<Command, std::string> parse_edit(std::span<const std::string_view> args) {
  constexpr std::string_view kSwitches[] = {"--report", "--ignore-stdin"};
  constexpr std::string_view kValueFlags[] = {"--input", "--page", "--port",   "--app-data",
                                              "--block", "--rate", "--seconds"};
  EditOptions options;
  // The default is set first and replaced after the loop if --page was given; the local `page`
  // only serves to notice a repeat.
  options.page = fs::path(kDefaultPageArchive);
  std::optional<fs::path> plugin, page;
  bool block_given = false, rate_given = false, port_given = false, seconds_given = false;
  for (ArgumentReader reader(args, kSwitches, kValueFlags); !reader.done();) {
    const auto arg = reader.next();
    if (!arg) return Unexpected(arg.error());
    std::optional<std::string> error;
    if (arg->flag.empty()) {
      error = set_plugin(plugin, arg->value);
    } else if (arg->flag == "--report") {
      error = set_once(options.report, arg->flag);
    } else if (arg->flag == "--ignore-stdin") {
      error = set_once(options.ignore_stdin, arg->flag);
    } else if (arg->flag == "--input") {
      error = set_path_once(options.input, *arg);
    } else if (arg->flag == "--page") {
      error = set_path_once(page, *arg);
    } else if (arg->flag == "--app-data") {
      error = set_path_once(options.app_data, *arg);
    } else if (arg->flag == "--port") {
      error = set_once(port_given, arg->flag);
      // The type is spelled out because the bounds are plain int literals and T could not be
      // deduced from them and a 16-bit port at once. Port 0 is refused; leaving the option out is
      // the way to get any free port.
      if (!error && !parse_in_range<std::uint16_t>(arg->value, options.port, 1, 65535))
        error = fmt::format("--port expects a port from 1 to 65535, got \"{}\"", arg->value);
    } else if (arg->flag == "--block") {
      error = set_block_size(block_given, options.block_size, *arg);
    } else if (arg->flag == "--rate") {
      error = set_sample_rate(rate_given, options.sample_rate, *arg);
    } else if (arg->flag == "--seconds") {
      error = set_once(seconds_given, arg->flag);
      double seconds = 0.0;
      // Read into a local and stored only on success. 0 is accepted, and the upper bound also
      // shuts out "inf".
      if (!error && !parse_in_range(arg->value, seconds, 0.0, 1e9))
        error = fmt::format("--seconds expects a number of seconds, got \"{}\"", arg->value);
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

// Order matters here: help first, then the named commands, then the short form with a bare file.
std::expected<Command, std::string> parse_command(std::span<const std::string_view> args) {
  // Help wins over every error, so "render --help" works without a plug-in.
  if (std::ranges::any_of(args, is_help)) return HelpCommand{};
  if (args.empty()) return Unexpected(std::string("no command given"));
  const std::string_view command = args[0];
  if (command == "render") return parse_render(args.subspan(1));
  if (command == "edit") return parse_edit(args.subspan(1));
  if (command == "describe" || command == "params") return parse_plugin_only(command, args.subspan(1));
  // An option cannot come before the command: "--align render" stops here, at "--align".
  if (command.starts_with("-")) return Unexpected(fmt::format("unknown option {}", command));
  // A single word that is no command is taken for a plug-in file and described. A file that is
  // called "render" has to be written "./render" to get this far.
  if (args.size() == 1) return DescribeCommand{fs::path(command)};
  return Unexpected(fmt::format("unknown command \"{}\"; the commands are describe, params, render and edit", command));
}

}  // namespace

// The one entry point of the parser; expects the arguments without the program's name.
std::expected<Invocation, std::string> parse_command_line(std::span<const std::string_view> all_args) {
  std::vector<std::string_view> rest;
  // Removed wherever it stands and however often, so the command parsers never meet it. This
  // happens before values are paired with flags: in "--output --verbose a.wav" the value of
  // --output is "a.wav".
  std::ranges::copy_if(all_args, std::back_inserter(rest), [](std::string_view arg) { return arg != "--verbose"; });
  auto command = parse_command(rest);
  if (!command) return Unexpected(command.error());
  // A difference in length means that at least one --verbose was taken out.
  return Invocation{std::move(*command), rest.size() != all_args.size()};
}

}  // namespace clap_host_tool
