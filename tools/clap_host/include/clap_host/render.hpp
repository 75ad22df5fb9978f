// Offline rendering of an audio file (or a built-in test signal) through a
// plug-in, in host-sized blocks.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "clap_host/param_values.hpp"

namespace clap_host_tool {

inline constexpr double kDefaultSampleRate = 48000.0;
inline constexpr std::uint32_t kDefaultBlockSize = 512;

struct RenderOptions {
  std::filesystem::path plugin;
  std::optional<std::filesystem::path> input;  // none: the built-in test signal
  std::filesystem::path output = "render.wav";
  std::optional<std::filesystem::path> state;       // a saved plug-in state to load first
  std::optional<std::filesystem::path> save_state;  // where to write the state after rendering
  std::vector<ParamSetting> params;
  std::uint32_t block_size = kDefaultBlockSize;
  double sample_rate = kDefaultSampleRate;  // of the built-in signal
  // Drops the plug-in's latency from the start of the output and renders as
  // much past the input's end, so the output lines up with the input.
  bool align = false;
  // What /dev/stderr (/dev/fd/2) names: standard error as the caller gave it,
  // where a filter of the host's own has taken descriptor 2.
  int standard_error = 2;
};

struct RenderReport {
  std::uint64_t frames = 0;
  std::uint32_t channels = 0;
  double sample_rate = 0.0;
  double input_peak = 0.0;   // linear sample peak
  double output_peak = 0.0;  // linear sample peak
  std::uint32_t latency = 0;
  bool aligned = false;
  // Output samples that are NaN or infinite (the plug-in passes them through).
  std::uint64_t non_finite = 0;
  // The output or the state went to standard output (/dev/stdout), which
  // then carries that file alone.
  bool written_to_standard_output = false;
  // What the input did other than its header said (a stream that ended
  // elsewhere), for standard error.
  std::optional<std::string> input_notice;
};

// Two seconds of stereo: a 997 Hz sine over a 55 Hz sine, peaking near +4 dBFS.
std::vector<float> builtin_test_signal(double sample_rate, std::uint32_t channels, std::uint64_t frames);

// Called on the rendering thread after each block: the frames rendered so
// far, the frames to render in all (0: not known, the input is a stream),
// and their sample rate.
using RenderProgress = std::function<void(std::uint64_t done, std::uint64_t total, double sample_rate)>;

// Called once the render is complete, before any file is put in place; an
// error stops the render there (the summary that could not be written).
using RenderCheck = std::function<std::expected<void, std::string>(const RenderReport& report)>;

// The input is read, processed and written a block at a time. What can be
// checked beforehand is checked before anything is written; output files
// (and the saved state) appear only when the whole render succeeded. A
// stream (a pipe, a FIFO, a device) takes the audio as it is rendered.
std::expected<RenderReport, std::string> render(const RenderOptions& options, const RenderProgress& progress = {},
                                                const RenderCheck& before_commit = {});

// "frames: ...", "input peak: ...", "output peak: ...", "latency: ..." lines.
std::string format_report(const RenderReport& report);

}  // namespace clap_host_tool
