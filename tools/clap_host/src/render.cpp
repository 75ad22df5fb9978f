#include "clap_host/render.hpp"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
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

// A saved state is a few kilobytes; anything past this is no state of ours.
constexpr std::uintmax_t kMaxStateBytes = 64u << 20;

// Reads a saved state: a regular file (a device or a FIFO could feed it
// without end) of at most kMaxStateBytes.
std::expected<std::vector<std::uint8_t>, std::string> read_state(const fs::path& path) {
  const std::string name = path.string();
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  if (status.type() == fs::file_type::not_found)
    return std::unexpected(fmt::format("cannot read --state {}: no such file", name));
  if (status.type() == fs::file_type::directory)
    return std::unexpected(fmt::format("cannot read --state {}: it is a folder", name));
  if (status.type() != fs::file_type::regular)
    return std::unexpected(fmt::format("cannot read --state {}: it is not a regular file", name));
  const std::uintmax_t size = fs::file_size(path, ec);
  if (ec) return std::unexpected(fmt::format("cannot read --state {}: {}", name, ec.message()));
  if (size > kMaxStateBytes)
    return std::unexpected(fmt::format("cannot read --state {}: it holds {} bytes; a saved state holds at most {} MiB",
                                       name, size, kMaxStateBytes >> 20));
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(fmt::format("cannot read --state {}: {}", name, std::strerror(errno)));
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size));
  // A file that changes while it is read: take what was there, up to the bound.
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  return bytes;
}

// Where an output goes. A regular file (or none yet) is written under a
// temporary name and renamed over; a character device or a FIFO is written
// into directly, as nothing there can be replaced atomically. A link is
// followed, and its target written or replaced.
struct OutputTarget {
  fs::path path;        // the link's final target, or the path itself
  bool stream = false;  // a character device or a FIFO
};

constexpr int kMaxLinks = 40;

std::expected<OutputTarget, std::string> resolve_output(const fs::path& file, std::string_view option) {
  const auto refuse = [&](std::string_view why) {
    return std::unexpected(fmt::format("cannot write {} {}: {}", option, file.string(), why));
  };
  std::error_code ec;
  fs::path target = file;
  for (int links = 0; fs::is_symlink(fs::symlink_status(target, ec)); ++links) {
    if (links == kMaxLinks) return refuse("too many levels of links");
    const fs::path next = fs::read_symlink(target, ec);
    if (ec) return refuse(ec.message());
    target = next.is_absolute() ? next : target.parent_path() / next;
  }
  switch (fs::status(target, ec).type()) {
    case fs::file_type::directory:
      return std::unexpected(fmt::format("{} {} is a folder; name a file", option, file.string()));
    case fs::file_type::character:
    case fs::file_type::fifo:
      if (::access(target.c_str(), W_OK) != 0) return refuse(std::strerror(errno));
      return OutputTarget{target, true};
    case fs::file_type::not_found:
    case fs::file_type::regular:
      break;
    default:
      return refuse("it is neither a regular file, a character device nor a FIFO");
  }
  const fs::path folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();
  if (!fs::is_directory(folder, ec)) return refuse(fmt::format("the folder {} does not exist", folder.string()));
  if (::access(folder.c_str(), W_OK) != 0) return refuse(fmt::format("{}: {}", folder.string(), std::strerror(errno)));
  return OutputTarget{target, false};
}

// While the final files are written: SIGINT, SIGTERM and SIGHUP remove the
// temporary files before the process ends as the signal asks, and a reader
// that closes a FIFO early fails the write instead of ending the process.
// Thread: the main thread; one guard at a time.
class WriteGuard {
 public:
  static constexpr std::size_t kMaxFiles = 2;

  WriteGuard() {
    struct sigaction action {};
    action.sa_handler = &WriteGuard::on_signal;
    ::sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < kSignals.size(); ++i) ::sigaction(kSignals[i], &action, &previous_[i]);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &previous_pipe_);
  }
  ~WriteGuard() {
    for (std::size_t i = 0; i < kSignals.size(); ++i) ::sigaction(kSignals[i], &previous_[i], nullptr);
    ::sigaction(SIGPIPE, &previous_pipe_, nullptr);
    g_count.store(0);
  }
  WriteGuard(const WriteGuard&) = delete;
  WriteGuard& operator=(const WriteGuard&) = delete;

  // Removed if a signal comes (the path is copied for the handler).
  void watch(const fs::path& temp) {
    const std::size_t n = g_count.load();
    const std::string& text = temp.native();
    if (n == kMaxFiles || text.size() >= g_paths[n].size()) return;
    std::memcpy(g_paths[n].data(), text.c_str(), text.size() + 1);
    g_count.store(n + 1);
  }

 private:
  static constexpr std::array<int, 3> kSignals = {SIGINT, SIGTERM, SIGHUP};

  static void on_signal(int signal) {
    for (std::size_t i = 0; i < g_count.load(); ++i) ::unlink(g_paths[i].data());
    ::signal(signal, SIG_DFL);
    ::raise(signal);
  }

  static inline std::array<std::array<char, PATH_MAX>, kMaxFiles> g_paths{};
  static inline std::atomic<std::size_t> g_count{0};
  std::array<struct sigaction, kSignals.size()> previous_{};
  struct sigaction previous_pipe_ {};
};

// One output: written to a temporary file beside its target and renamed over
// it by commit(), or, for a stream, written into by commit(). Without a
// commit the temporary file is removed. Messages name the path the user gave.
class PendingFile {
 public:
  PendingFile(fs::path shown, OutputTarget target, WriteGuard& guard)
      : shown_(std::move(shown)),
        target_(std::move(target)),
        temp_(target_.stream ? fs::path() : fs::path(fmt::format("{}.partial-{}", target_.path.string(), ::getpid()))) {
    if (!target_.stream) guard.watch(temp_);
  }
  ~PendingFile() {
    std::error_code ec;
    if (!committed_ && !temp_.empty()) fs::remove(temp_, ec);
  }
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;

  bool stream() const { return target_.stream; }

  // Writes the bytes to the temporary file; a stream keeps them for commit().
  std::expected<void, std::string> stage(std::vector<std::uint8_t> bytes) {
    if (target_.stream) {
      bytes_ = std::move(bytes);
      return {};
    }
    std::ofstream out(temp_, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) return failed(std::strerror(errno));
    return {};
  }
  // Writes the audio to the temporary file, or encodes it for the stream.
  std::expected<void, std::string> stage(const Audio& audio) {
    if (target_.stream) {
      auto bytes = encode_float_wav(audio);
      if (!bytes) return failed(bytes.error());
      bytes_ = std::move(*bytes);
      return {};
    }
    if (auto written = write_float_wav(temp_, audio); !written) return failed(written.error());
    return {};
  }

  std::expected<void, std::string> commit() {
    if (target_.stream) {
      const int fd = ::open(target_.path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
      if (fd < 0) return failed(std::strerror(errno));
      std::span<const std::uint8_t> rest(bytes_);
      while (!rest.empty()) {
        const ssize_t n = ::write(fd, rest.data(), rest.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
          const int error = n < 0 ? errno : EIO;
          ::close(fd);
          return failed(std::strerror(error));
        }
        rest = rest.subspan(static_cast<std::size_t>(n));
      }
      if (::close(fd) != 0 && errno != EINTR) return failed(std::strerror(errno));
    } else {
      std::error_code ec;
      fs::rename(temp_, target_.path, ec);
      if (ec) return failed(ec.message());
    }
    committed_ = true;
    return {};
  }

 private:
  std::unexpected<std::string> failed(std::string_view why) const {
    return std::unexpected(fmt::format("cannot write {}: {}", shown_.string(), why));
  }

  fs::path shown_;
  OutputTarget target_;
  fs::path temp_;
  std::vector<std::uint8_t> bytes_;
  bool committed_ = false;
};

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
    auto bytes = read_state(*options.state);
    if (!bytes) return std::unexpected(bytes.error());
    state = std::move(*bytes);
  }
  auto output_target = resolve_output(options.output, "--output");
  if (!output_target) return std::unexpected(output_target.error());
  std::optional<OutputTarget> state_target;
  if (options.save_state) {
    auto target = resolve_output(*options.save_state, "--save-state");
    if (!target) return std::unexpected(target.error());
    state_target = std::move(*target);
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
  report.non_finite = static_cast<std::uint64_t>(
      std::ranges::count_if(output->samples, [](float sample) { return !std::isfinite(sample); }));

  std::optional<std::vector<std::uint8_t>> saved;
  if (options.save_state) {
    auto bytes = plugin.save_state();
    if (!bytes) return std::unexpected(bytes.error());
    saved = std::move(*bytes);
  }
  // Streams are written before any file is renamed into place: a FIFO's
  // reader that goes away leaves no file changed.
  WriteGuard guard;
  PendingFile wav(options.output, std::move(*output_target), guard);
  if (auto staged = wav.stage(*output); !staged) return std::unexpected(staged.error());
  std::optional<PendingFile> state_file;
  if (saved) {
    state_file.emplace(*options.save_state, std::move(*state_target), guard);
    if (auto staged = state_file->stage(std::move(*saved)); !staged) return std::unexpected(staged.error());
  }
  for (bool streams : {true, false}) {
    if (wav.stream() == streams) {
      if (auto done = wav.commit(); !done) return std::unexpected(done.error());
    }
    if (state_file && state_file->stream() == streams) {
      if (auto done = state_file->commit(); !done) return std::unexpected(done.error());
    }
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
