#include "clap_host/render.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <iterator>
#include <numbers>

#include <fmt/format.h>
#include <sndfile.h>

#include "clap_host/hosted_plugin.hpp"

namespace clap_host_tool {

namespace {

constexpr std::uint32_t kPluginChannels = 2;

struct SndFileCloser {
  void operator()(SNDFILE* file) const noexcept { sf_close(file); }
};
using SndFile = std::unique_ptr<SNDFILE, SndFileCloser>;

struct Audio {
  std::vector<float> samples;  // interleaved
  std::uint32_t channels = 0;
  double sample_rate = 0.0;
  std::uint64_t frames() const { return channels == 0 ? 0 : samples.size() / channels; }
};

std::expected<Audio, std::string> read_wav(const std::filesystem::path& path) {
  SF_INFO info{};
  SndFile file(sf_open(path.c_str(), SFM_READ, &info));
  if (!file) return std::unexpected(fmt::format("cannot read {}: {}", path.string(), sf_strerror(nullptr)));
  if (info.channels < 1 || info.channels > 2)
    return std::unexpected(fmt::format("{} has {} channels; mono or stereo is supported", path.string(), info.channels));
  Audio audio;
  audio.channels = static_cast<std::uint32_t>(info.channels);
  audio.sample_rate = info.samplerate;
  audio.samples.resize(static_cast<std::size_t>(info.frames) * audio.channels);
  const sf_count_t read = sf_readf_float(file.get(), audio.samples.data(), info.frames);
  audio.samples.resize(static_cast<std::size_t>(read) * audio.channels);
  return audio;
}

std::expected<void, std::string> write_wav(const std::filesystem::path& path, const Audio& audio) {
  SF_INFO info{};
  info.channels = static_cast<int>(audio.channels);
  info.samplerate = static_cast<int>(std::lround(audio.sample_rate));
  info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  SndFile file(sf_open(path.c_str(), SFM_WRITE, &info));
  if (!file) return std::unexpected(fmt::format("cannot write {}: {}", path.string(), sf_strerror(nullptr)));
  const auto frames = static_cast<sf_count_t>(audio.frames());
  if (sf_writef_float(file.get(), audio.samples.data(), frames) != frames)
    return std::unexpected(fmt::format("cannot write {}: {}", path.string(), sf_strerror(file.get())));
  return {};
}

std::expected<std::vector<std::uint8_t>, std::string> read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(fmt::format("cannot read {}", path.string()));
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::expected<void, std::string> write_bytes(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) return std::unexpected(fmt::format("cannot write {}", path.string()));
  return {};
}

double peak(std::span<const float> samples) {
  double result = 0.0;
  for (float s : samples) result = std::max(result, static_cast<double>(std::fabs(s)));
  return result;
}

std::expected<double, std::string> param_host_value(const HostedPlugin& plugin, std::uint32_t id,
                                                    const std::string& text) {
  double value = 0.0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (ec == std::errc() && ptr == end && std::isfinite(value)) return value;
  if (auto parsed = plugin.text_to_value(id, text)) return *parsed;
  return std::unexpected(fmt::format("parameter {} does not accept \"{}\"", id, text));
}

std::string decibels(double linear) {
  if (linear <= 0.0) return "-inf dBFS";
  return fmt::format("{:.2f} dBFS", 20.0 * std::log10(linear));
}

}  // namespace

std::vector<float> builtin_test_signal(double sample_rate, std::uint32_t channels, std::uint64_t frames) {
  std::vector<float> samples(frames * channels);
  for (std::uint64_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / sample_rate;
    const double high = 1.1 * std::sin(2.0 * std::numbers::pi * 997.0 * t);
    const double low = 0.5 * std::sin(2.0 * std::numbers::pi * 55.0 * t);
    for (std::uint32_t c = 0; c < channels; ++c) samples[i * channels + c] = static_cast<float>(high + low);
  }
  return samples;
}

std::expected<RenderReport, std::string> render(const RenderOptions& options) {
  if (options.block_size == 0) return std::unexpected(std::string("the block size must be at least 1"));
  Audio input;
  if (options.input) {
    auto read = read_wav(*options.input);
    if (!read) return std::unexpected(read.error());
    input = std::move(*read);
  } else {
    if (!(options.sample_rate >= 1.0)) return std::unexpected(std::string("the sample rate must be positive"));
    input.channels = kPluginChannels;
    input.sample_rate = options.sample_rate;
    input.samples = builtin_test_signal(options.sample_rate, kPluginChannels,
                                        static_cast<std::uint64_t>(std::llround(options.sample_rate * 2.0)));
  }

  auto library = PluginLibrary::load(options.plugin);
  if (!library) return std::unexpected(library.error());
  auto hosted = HostedPlugin::create(*library);
  if (!hosted) return std::unexpected(hosted.error());
  HostedPlugin& plugin = **hosted;

  if (options.state) {
    auto bytes = read_bytes(*options.state);
    if (!bytes) return std::unexpected(bytes.error());
    if (!plugin.load_state(*bytes))
      return std::unexpected(fmt::format("the plug-in refused the state in {}", options.state->string()));
  }
  std::vector<std::pair<clap_id, double>> values;
  for (const auto& [id, text] : options.params) {
    auto value = param_host_value(plugin, id, text);
    if (!value) return std::unexpected(value.error());
    values.emplace_back(id, *value);
  }
  if (!values.empty()) plugin.set_params(values);

  if (!plugin.activate(input.sample_rate, options.block_size))
    return std::unexpected(fmt::format("the plug-in refused to activate at {} Hz", input.sample_rate));

  RenderReport report;
  report.frames = input.frames();
  report.channels = input.channels;
  report.sample_rate = input.sample_rate;
  report.latency = plugin.latency().value_or(0);

  Audio output{std::vector<float>(input.samples.size()), input.channels, input.sample_rate};
  std::vector<std::vector<float>> in_planes(kPluginChannels, std::vector<float>(options.block_size));
  std::vector<std::vector<float>> out_planes(kPluginChannels, std::vector<float>(options.block_size));
  std::vector<const float*> in_pointers;
  std::vector<float*> out_pointers;
  for (std::uint32_t c = 0; c < kPluginChannels; ++c) {
    in_pointers.push_back(in_planes[c].data());
    out_pointers.push_back(out_planes[c].data());
  }
  for (std::uint64_t start = 0; start < report.frames; start += options.block_size) {
    const auto frames = static_cast<std::uint32_t>(std::min<std::uint64_t>(options.block_size, report.frames - start));
    for (std::uint32_t i = 0; i < frames; ++i)
      for (std::uint32_t c = 0; c < kPluginChannels; ++c)
        in_planes[c][i] = input.samples[(start + i) * input.channels + std::min(c, input.channels - 1)];
    if (plugin.process(in_pointers, out_pointers, frames) == CLAP_PROCESS_ERROR)
      return std::unexpected(fmt::format("processing failed at frame {}", start));
    for (std::uint32_t i = 0; i < frames; ++i)
      for (std::uint32_t c = 0; c < input.channels; ++c)
        output.samples[(start + i) * input.channels + c] = out_planes[c][i];
  }
  plugin.deactivate();

  report.input_peak = peak(input.samples);
  report.output_peak = peak(output.samples);
  if (auto written = write_wav(options.output, output); !written) return std::unexpected(written.error());
  if (options.save_state) {
    auto bytes = plugin.save_state();
    if (!bytes) return std::unexpected(bytes.error());
    if (auto written = write_bytes(*options.save_state, *bytes); !written) return std::unexpected(written.error());
  }
  return report;
}

std::string format_report(const RenderReport& report) {
  return fmt::format(
      "frames: {} ({} channel{}, {} Hz)\ninput peak: {:.6f} ({})\noutput peak: {:.6f} ({})\nlatency: {} samples\n",
      report.frames, report.channels, report.channels == 1 ? "" : "s", report.sample_rate, report.input_peak,
      decibels(report.input_peak), report.output_peak, decibels(report.output_peak), report.latency);
}

}  // namespace clap_host_tool
