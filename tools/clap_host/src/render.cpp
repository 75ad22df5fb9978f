#include "clap_host/render.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <numbers>
#include <span>
#include <string_view>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "clap_host/audio_file.hpp"
#include "clap_host/hosted_plugin.hpp"

namespace clap_host_tool {

namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t kPluginChannels = 2;

std::expected<std::vector<std::uint8_t>, std::string> read_bytes(const fs::path& path) {
  std::error_code ec;
  if (!fs::exists(path, ec)) return std::unexpected(fmt::format("cannot read {}: no such file", path.string()));
  if (fs::is_directory(path, ec)) return std::unexpected(fmt::format("cannot read {}: it is a folder", path.string()));
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(fmt::format("cannot read {}: {}", path.string(), std::strerror(errno)));
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// The file may be created: its folder exists and is writable, and it is no folder itself.
std::expected<void, std::string> check_writable(const fs::path& file, std::string_view option) {
  std::error_code ec;
  if (fs::is_directory(file, ec))
    return std::unexpected(fmt::format("{} {} is a folder; name a file", option, file.string()));
  const fs::path folder = file.parent_path().empty() ? fs::path(".") : file.parent_path();
  if (!fs::is_directory(folder, ec))
    return std::unexpected(
        fmt::format("cannot write {} {}: the folder {} does not exist", option, file.string(), folder.string()));
  if (::access(folder.c_str(), W_OK) != 0)
    return std::unexpected(
        fmt::format("cannot write {} {}: {}: {}", option, file.string(), folder.string(), std::strerror(errno)));
  return {};
}

// A file written under a temporary name beside its final one; commit()
// renames it into place, and without a commit it is removed.
class PendingFile {
 public:
  explicit PendingFile(fs::path target)
      : target_(std::move(target)), temp_(fmt::format("{}.partial-{}", target_.string(), ::getpid())) {}
  ~PendingFile() {
    std::error_code ec;
    if (!committed_) fs::remove(temp_, ec);
  }
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;

  const fs::path& temp() const { return temp_; }

  std::expected<void, std::string> commit() {
    std::error_code ec;
    fs::rename(temp_, target_, ec);
    if (ec) return std::unexpected(fmt::format("cannot write {}: {}", target_.string(), ec.message()));
    committed_ = true;
    return {};
  }

 private:
  fs::path target_;
  fs::path temp_;
  bool committed_ = false;
};

std::expected<void, std::string> write_bytes(const fs::path& path, std::span<const std::uint8_t> bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) return std::unexpected(fmt::format("cannot write {}", path.string()));
  return {};
}

double peak(std::span<const float> samples) {
  double result = 0.0;
  for (float s : samples) result = std::max(result, static_cast<double>(std::fabs(s)));
  return result;
}

std::string decibels(double linear) {
  if (linear <= 0.0) return "-inf dBFS";
  return fmt::format("{:.2f} dBFS", 20.0 * std::log10(linear));
}

std::expected<Audio, std::string> source_audio(const RenderOptions& options) {
  if (options.input) return read_audio(*options.input);
  if (!(options.sample_rate >= 1.0)) return std::unexpected(std::string("the sample rate must be positive"));
  Audio audio;
  audio.channels = kPluginChannels;
  audio.sample_rate = options.sample_rate;
  audio.samples = builtin_test_signal(options.sample_rate, kPluginChannels,
                                      static_cast<std::uint64_t>(std::llround(options.sample_rate * 2.0)));
  return audio;
}

std::expected<void, std::string> apply_params(HostedPlugin& plugin, std::span<const ParamSetting> settings) {
  if (settings.empty()) return {};
  const auto params = plugin.params();
  std::vector<std::pair<clap_id, double>> values;
  for (const ParamSetting& setting : settings) {
    auto value = resolve_param_setting(plugin, params, setting);
    if (!value) return std::unexpected(value.error());
    values.emplace_back(setting.id, *value);
  }
  if (!plugin.set_params(values)) return std::unexpected(std::string("the plug-in has no parameters to set"));
  return {};
}

// Runs `input` through the active plug-in. Aligned, the first `latency`
// output frames are dropped and silence is fed past the input's end, so the
// output has the input's length and timing.
std::expected<Audio, std::string> process_all(HostedPlugin& plugin, const Audio& input, std::uint32_t block_size,
                                              std::uint32_t latency, bool align, const RenderProgress& progress) {
  const std::uint64_t frames = input.frames();
  const std::uint64_t skip = align ? latency : 0;
  const std::uint64_t total = frames + skip;
  Audio output{std::vector<float>(input.samples.size()), input.channels, input.sample_rate};
  std::vector<std::vector<float>> in_planes(kPluginChannels, std::vector<float>(block_size));
  std::vector<std::vector<float>> out_planes(kPluginChannels, std::vector<float>(block_size));
  std::vector<const float*> in_pointers;
  std::vector<float*> out_pointers;
  for (std::uint32_t c = 0; c < kPluginChannels; ++c) {
    in_pointers.push_back(in_planes[c].data());
    out_pointers.push_back(out_planes[c].data());
  }
  for (std::uint64_t start = 0; start < total; start += block_size) {
    const auto count = static_cast<std::uint32_t>(std::min<std::uint64_t>(block_size, total - start));
    for (std::uint32_t i = 0; i < count; ++i) {
      const std::uint64_t frame = start + i;
      for (std::uint32_t c = 0; c < kPluginChannels; ++c)
        in_planes[c][i] =
            frame < frames ? input.samples[frame * input.channels + std::min(c, input.channels - 1)] : 0.0f;
    }
    if (plugin.process(in_pointers, out_pointers, count) == CLAP_PROCESS_ERROR)
      return std::unexpected(fmt::format("the plug-in failed to process the block at frame {}", start));
    for (std::uint32_t i = 0; i < count; ++i) {
      const std::uint64_t frame = start + i;
      if (frame < skip) continue;
      for (std::uint32_t c = 0; c < input.channels; ++c)
        output.samples[(frame - skip) * input.channels + c] = out_planes[c][i];
    }
    if (progress) progress(start + count, total, input.sample_rate);
  }
  return output;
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

std::expected<RenderReport, std::string> render(const RenderOptions& options, const RenderProgress& progress) {
  if (options.block_size == 0) return std::unexpected(std::string("the block size must be at least 1"));
  auto input = source_audio(options);
  if (!input) return std::unexpected(input.error());
  std::optional<std::vector<std::uint8_t>> state;
  if (options.state) {
    auto bytes = read_bytes(*options.state);
    if (!bytes) return std::unexpected(bytes.error());
    state = std::move(*bytes);
  }
  if (auto ok = check_writable(options.output, "--output"); !ok) return std::unexpected(ok.error());
  if (options.save_state) {
    if (auto ok = check_writable(*options.save_state, "--save-state"); !ok) return std::unexpected(ok.error());
  }

  auto library = PluginLibrary::load(options.plugin);
  if (!library) return std::unexpected(library.error());
  auto hosted = HostedPlugin::create(*library);
  if (!hosted) return std::unexpected(hosted.error());
  HostedPlugin& plugin = **hosted;
  if (state && !plugin.load_state(*state))
    return std::unexpected(
        fmt::format("the plug-in refused the state in {} (its log may say why)", options.state->string()));
  if (auto applied = apply_params(plugin, options.params); !applied) return std::unexpected(applied.error());

  if (!plugin.activate(input->sample_rate, options.block_size)) {
    return std::unexpected(
        fmt::format("the plug-in refused to activate at {} Hz with blocks of up to {} frames (its log may say why)",
                    input->sample_rate, options.block_size));
  }
  RenderReport report;
  report.frames = input->frames();
  report.channels = input->channels;
  report.sample_rate = input->sample_rate;
  report.latency = plugin.latency().value_or(0);
  report.aligned = options.align;
  auto output = process_all(plugin, *input, options.block_size, report.latency, options.align, progress);
  plugin.deactivate();
  if (!output) return std::unexpected(output.error());
  report.input_peak = peak(input->samples);
  report.output_peak = peak(output->samples);

  std::optional<std::vector<std::uint8_t>> saved;
  if (options.save_state) {
    auto bytes = plugin.save_state();
    if (!bytes) return std::unexpected(bytes.error());
    saved = std::move(*bytes);
  }
  PendingFile wav(options.output);
  if (auto written = write_float_wav(wav.temp(), *output); !written) return std::unexpected(written.error());
  std::optional<PendingFile> state_file;
  if (saved) {
    state_file.emplace(*options.save_state);
    if (auto written = write_bytes(state_file->temp(), *saved); !written) return std::unexpected(written.error());
  }
  if (auto done = wav.commit(); !done) return std::unexpected(done.error());
  if (state_file) {
    if (auto done = state_file->commit(); !done) return std::unexpected(done.error());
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
