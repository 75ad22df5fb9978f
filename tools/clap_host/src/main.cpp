// clap_host: an offline host for plug-in libraries.
//   clap_host [describe] <plugin.clap>   print the factories and descriptors
//   clap_host render <plugin.clap> [options]   process audio through the plug-in
#include <charconv>
#include <cstdio>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "clap_host/describe.hpp"
#include "clap_host/plugin_library.hpp"
#include "clap_host/render.hpp"

namespace {

constexpr std::string_view kUsage =
    "usage: clap_host [describe] <plugin.clap>\n"
    "       clap_host render <plugin.clap> [--input in.wav] [--output out.wav] [--state file]\n"
    "                        [--save-state file] [--param id=value]... [--block frames] [--rate hz]\n"
    "  Without --input a built-in two-second test signal is rendered; --output defaults to render.wav.\n"
    "  A parameter value is a number in host units or a text such as \"-6 dB\".\n";

int describe(const char* path) {
  auto library = clap_host_tool::PluginLibrary::load(path);
  if (!library) {
    fmt::print(stderr, "clap_host: {}\n", library.error());
    return 1;
  }
  fmt::print("{}", clap_host_tool::describe_library(*library));
  return 0;
}

template <typename T>
bool parse_number(std::string_view text, T& out) {
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && ptr == text.data() + text.size();
}

int usage_error(std::string_view message) {
  fmt::print(stderr, "clap_host: {}\n{}", message, kUsage);
  return 2;
}

int render(int argc, char** argv) {
  clap_host_tool::RenderOptions options;
  options.plugin = argv[2];
  options.output = "render.wav";
  for (int i = 3; i < argc; ++i) {
    const std::string_view flag = argv[i];
    if (i + 1 >= argc) return usage_error(fmt::format("{} needs a value", flag));
    const std::string_view value = argv[++i];
    if (flag == "--input") {
      options.input = std::string(value);
    } else if (flag == "--output") {
      options.output = std::string(value);
    } else if (flag == "--state") {
      options.state = std::string(value);
    } else if (flag == "--save-state") {
      options.save_state = std::string(value);
    } else if (flag == "--param") {
      const auto equals = value.find('=');
      std::uint32_t id = 0;
      if (equals == std::string_view::npos || !parse_number(value.substr(0, equals), id))
        return usage_error(fmt::format("--param expects id=value, got \"{}\"", value));
      options.params.emplace_back(id, std::string(value.substr(equals + 1)));
    } else if (flag == "--block") {
      if (!parse_number(value, options.block_size) || options.block_size == 0)
        return usage_error(fmt::format("--block expects a positive frame count, got \"{}\"", value));
    } else if (flag == "--rate") {
      if (!parse_number(value, options.sample_rate) || !(options.sample_rate >= 1.0))
        return usage_error(fmt::format("--rate expects a positive sample rate, got \"{}\"", value));
    } else {
      return usage_error(fmt::format("unknown option {}", flag));
    }
  }
  auto report = clap_host_tool::render(options);
  if (!report) {
    fmt::print(stderr, "clap_host: {}\n", report.error());
    return 1;
  }
  fmt::print("{}output: {}\n", clap_host_tool::format_report(*report), options.output.string());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::string_view(argv[1]) == "render") return render(argc, argv);
  if (argc == 2) return describe(argv[1]);
  if (argc == 3 && std::string_view(argv[1]) == "describe") return describe(argv[2]);
  fmt::print(stderr, "{}", kUsage);
  return 2;
}
