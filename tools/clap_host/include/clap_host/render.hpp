// Offline rendering of a WAV file (or a built-in test signal) through a
// plug-in, in host-sized blocks.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "clap_host/plugin_library.hpp"

namespace clap_host_tool {

struct RenderOptions {
  std::filesystem::path plugin;
  std::optional<std::filesystem::path> input;  // none: the built-in test signal
  std::filesystem::path output;
  std::optional<std::filesystem::path> state;       // a saved plug-in state to load first
  std::optional<std::filesystem::path> save_state;  // where to write the state after rendering
  // Parameter id and value: a number in host units, or a text the plug-in parses.
  std::vector<std::pair<std::uint32_t, std::string>> params;
  std::uint32_t block_size = 512;
  double sample_rate = 48000.0;  // of the built-in signal
};

struct RenderReport {
  std::uint64_t frames = 0;
  std::uint32_t channels = 0;
  double sample_rate = 0.0;
  double input_peak = 0.0;   // linear sample peak
  double output_peak = 0.0;  // linear sample peak
  std::uint32_t latency = 0;
};

// Two seconds of stereo: a 997 Hz sine over a 55 Hz sine, peaking near +4 dBFS.
std::vector<float> builtin_test_signal(double sample_rate, std::uint32_t channels, std::uint64_t frames);

std::expected<RenderReport, std::string> render(const RenderOptions& options);

// "input peak: ...", "output peak: ...", "latency: ..." lines.
std::string format_report(const RenderReport& report);

}  // namespace clap_host_tool
