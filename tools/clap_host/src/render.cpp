#include "clap_host/render.hpp"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <iterator>
#include <numbers>
#include <span>
#include <string_view>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "clap_host/audio_file.hpp"
#include "clap_host/descriptor.hpp"
#include "clap_host/hosted_plugin.hpp"

namespace clap_host_tool {

namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t kPluginChannels = 2;

// A saved state is a few kilobytes; anything past this is no state of ours.
constexpr std::uintmax_t kMaxStateBytes = 64u << 20;

// Writes every byte; the error number when a write fails.
int write_all_bytes(int fd, std::span<const std::uint8_t> rest) {
  while (!rest.empty()) {
    const ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n < 0 ? errno : EIO;
    rest = rest.subspan(static_cast<std::size_t>(n));
  }
  return 0;
}

// Reads a saved state, opened once and without waiting for a writer: a
// regular file (a device or a FIFO could feed it without end) of at most
// kMaxStateBytes.
std::expected<std::vector<std::uint8_t>, std::string> read_state(const fs::path& path) {
  const std::string name = path.string();
  const auto refuse = [&](std::string_view why) {
    return std::unexpected(fmt::format("cannot read --state {}: {}", name, why));
  };
  Descriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!file) return refuse(errno == ENOENT ? "no such file" : std::strerror(errno));
  struct stat status {};
  if (::fstat(file.get(), &status) != 0) return refuse(std::strerror(errno));
  if (S_ISDIR(status.st_mode)) return refuse("it is a folder");
  if (!S_ISREG(status.st_mode)) return refuse("it is not a regular file");
  const auto size = static_cast<std::uintmax_t>(status.st_size);
  if (size > kMaxStateBytes)
    return refuse(fmt::format("it holds {} bytes; a saved state holds at most {} MiB", size, kMaxStateBytes >> 20));
  // A file that changes while it is read: take what was there, up to the bound.
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
  std::size_t held = 0;
  while (held < bytes.size()) {
    const ssize_t n = ::read(file.get(), bytes.data() + held, bytes.size() - held);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return refuse(std::strerror(errno));
    if (n == 0) break;
    held += static_cast<std::size_t>(n);
  }
  bytes.resize(held);
  return bytes;
}

// The descriptor a path names through this process's descriptor folder:
// /proc/self/fd/N, /dev/fd/N, or a link to one (/dev/stdout is a link to
// /proc/self/fd/1). Such a path is no file name: its link text is "pipe:[N]"
// or the name of a file that may be gone.
std::optional<int> named_descriptor(const fs::path& path) {
  const std::string name = path.filename().string();
  int fd = -1;
  const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), fd);
  if (name.empty() || error != std::errc() || end != name.data() + name.size() || fd < 0) return std::nullopt;
  std::error_code ec;
  const fs::path folder = fs::canonical(path.parent_path().empty() ? fs::path(".") : path.parent_path(), ec);
  if (ec) return std::nullopt;
  for (const char* own : {"/proc/self/fd", "/proc/thread-self/fd"}) {
    if (folder == fs::canonical(own, ec) && !ec) return fd;
  }
  return std::nullopt;
}

// Where an output goes. A regular file (or none yet) is written under a
// temporary name and renamed over; a character device or a FIFO is opened
// and written into, and an open descriptor (standard output named as
// /dev/stdout) is written into as it is: nothing there can be replaced
// atomically. A link is followed, and its target written or replaced.
struct OutputTarget {
  fs::path path;                   // the link's final target, or the path itself
  bool stream = false;             // a character device, a FIFO or an open descriptor
  Descriptor descriptor;           // a copy of the open descriptor the path names
  std::optional<mode_t> replaced;  // the permission bits of the regular file replaced
};

constexpr int kMaxLinks = 40;

// `standard_error`: the descriptor that /dev/stderr stands for.
std::expected<OutputTarget, std::string> resolve_output(const fs::path& file, std::string_view option,
                                                        int standard_error) {
  const auto refuse = [&](std::string_view why) {
    return std::unexpected(fmt::format("cannot write {} {}: {}", option, file.string(), why));
  };
  std::error_code ec;
  fs::path target = file;
  for (int links = 0;; ++links) {
    if (auto fd = named_descriptor(target)) {
      if (*fd == STDERR_FILENO) fd = standard_error;
      // Copied now, above the standard three: the number may name another
      // file by the time the render is written (the plug-in opens files too).
      const int flags = ::fcntl(*fd, F_GETFL);
      if (flags < 0) return refuse(fmt::format("descriptor {} is not open", *fd));
      if ((flags & O_ACCMODE) == O_RDONLY) return refuse(fmt::format("descriptor {} is not open for writing", *fd));
      Descriptor copy(::fcntl(*fd, F_DUPFD_CLOEXEC, 3));
      if (!copy) return refuse(std::strerror(errno));
      return OutputTarget{target, true, std::move(copy), std::nullopt};
    }
    if (!fs::is_symlink(fs::symlink_status(target, ec))) break;
    if (links == kMaxLinks) return refuse("too many levels of links");
    const fs::path next = fs::read_symlink(target, ec);
    if (ec) return refuse(ec.message());
    target = next.is_absolute() ? next : target.parent_path() / next;
  }
  struct stat status {};
  if (::stat(target.c_str(), &status) != 0) {
    if (errno != ENOENT) return refuse(std::strerror(errno));
  } else if (S_ISDIR(status.st_mode)) {
    return std::unexpected(fmt::format("{} {} is a folder; name a file", option, file.string()));
  } else if (S_ISCHR(status.st_mode) || S_ISFIFO(status.st_mode)) {
    if (::access(target.c_str(), W_OK) != 0) return refuse(std::strerror(errno));
    return OutputTarget{target, true, {}, std::nullopt};
  } else if (S_ISREG(status.st_mode)) {
    // Replaced only where it could be written in place: the kernel's own
    // answer for this user (root's included), as a tool that rewrites the
    // file would get it. Opening for writing changes nothing.
    Descriptor probe(::open(target.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!probe) return refuse(std::strerror(errno));
  } else {
    return refuse("it is neither a regular file, a character device nor a FIFO");
  }
  const fs::path folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();
  if (!fs::is_directory(folder, ec)) return refuse(fmt::format("the folder {} does not exist", folder.string()));
  if (::access(folder.c_str(), W_OK) != 0) return refuse(fmt::format("{}: {}", folder.string(), std::strerror(errno)));
  std::optional<mode_t> replaced;
  if (S_ISREG(status.st_mode)) replaced = status.st_mode & 07777;
  return OutputTarget{target, false, {}, replaced};
}

// Whether the output is written into the file standard output is.
bool is_standard_output(const OutputTarget& target) {
  struct stat out {};
  struct stat ours {};
  return target.descriptor && ::fstat(STDOUT_FILENO, &out) == 0 && ::fstat(target.descriptor.get(), &ours) == 0 &&
         out.st_dev == ours.st_dev && out.st_ino == ours.st_ino;
}

// While the final files are written: SIGINT, SIGTERM and SIGHUP remove the
// temporary files before the process ends as the signal asks, and a reader
// that closes a FIFO early fails the write instead of ending the process. A
// signal the caller ignores (nohup, a script's background job) stays ignored.
// Thread: the main thread; one guard at a time.
class WriteGuard {
 public:
  static constexpr std::size_t kMaxFiles = 2;

  WriteGuard() {
    struct sigaction action {};
    action.sa_handler = &WriteGuard::on_signal;
    ::sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < kSignals.size(); ++i) {
      ::sigaction(kSignals[i], nullptr, &previous_[i]);
      if (previous_[i].sa_handler != SIG_IGN) ::sigaction(kSignals[i], &action, nullptr);
    }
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

  // A slot for a path removed if a signal comes; none when all are taken.
  std::optional<std::size_t> reserve() {
    const std::size_t n = g_count.load();
    if (n == kMaxFiles) return std::nullopt;
    g_paths[n][0] = '\0';
    g_count.store(n + 1);
    return n;
  }
  // The path in the slot (copied for the handler), before it is created.
  static void watch(std::size_t slot, const fs::path& temp) {
    const std::string& text = temp.native();
    if (text.size() >= g_paths[slot].size()) return;
    g_paths[slot][0] = '\0';
    std::memcpy(g_paths[slot].data() + 1, text.c_str() + 1, text.size());
    g_paths[slot][0] = text.empty() ? '\0' : text[0];
  }

 private:
  static constexpr std::array<int, 3> kSignals = {SIGINT, SIGTERM, SIGHUP};

  static void on_signal(int signal) {
    for (std::size_t i = 0; i < g_count.load(); ++i)
      if (g_paths[i][0] != '\0') ::unlink(g_paths[i].data());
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
      : shown_(std::move(shown)), target_(std::move(target)), slot_(guard.reserve()) {}
  ~PendingFile() {
    if (!committed_ && !temp_.empty()) ::unlink(temp_.c_str());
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
    auto file = create_temp();
    if (!file) return failed(file.error());
    if (const int error = write_all_bytes(file->get(), bytes); error != 0) return failed(std::strerror(error));
    return finish(std::move(*file));
  }
  // Writes the audio to the temporary file, or encodes it for the stream.
  std::expected<void, std::string> stage(const Audio& audio) {
    if (target_.stream) {
      auto bytes = encode_float_wav(audio);
      if (!bytes) return failed(bytes.error());
      bytes_ = std::move(*bytes);
      return {};
    }
    auto file = create_temp();
    if (!file) return failed(file.error());
    if (auto written = write_float_wav(file->get(), audio); !written) return failed(written.error());
    return finish(std::move(*file));
  }

  std::expected<void, std::string> commit() {
    if (target_.stream) {
      Descriptor opened;
      if (!target_.descriptor) {
        opened = Descriptor(::open(target_.path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC));
        if (!opened) return failed(std::strerror(errno));
      }
      Descriptor& out = target_.descriptor ? target_.descriptor : opened;
      if (const int error = write_all_bytes(out.get(), bytes_); error != 0) return failed(std::strerror(error));
      if (!out.close()) return failed(std::strerror(errno));
    } else {
      if (::rename(temp_.c_str(), target_.path.c_str()) != 0) return failed(std::strerror(errno));
      sync_folder();
    }
    committed_ = true;
    return {};
  }

 private:
  std::unexpected<std::string> failed(std::string_view why) const {
    return std::unexpected(fmt::format("cannot write {}: {}", shown_.string(), why));
  }

  // A new file beside the target under a short name of its own, so any name
  // the target may have leaves room for it. A file that replaces another is
  // private until it has the other's mode; a new one gets the umask's.
  std::expected<Descriptor, std::string> create_temp() {
    const fs::path folder = target_.path.parent_path();
    const mode_t mode = target_.replaced ? 0600 : 0666;
    for (int attempt = 0; attempt < kTempAttempts; ++attempt) {
      temp_ = folder / fmt::format(".clap_host-{}-{}.partial", ::getpid(), g_next_temp++);
      if (slot_) WriteGuard::watch(*slot_, temp_);
      Descriptor file(::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, mode));
      if (file) return file;
      const int error = errno;
      temp_.clear();
      if (slot_) WriteGuard::watch(*slot_, temp_);  // not ours to remove
      if (error != EEXIST) return std::unexpected(std::string(std::strerror(error)));
    }
    return std::unexpected(std::string("no free temporary name beside it"));
  }

  // Gives the temporary file the replaced file's mode and makes it durable
  // before it is renamed into place.
  std::expected<void, std::string> finish(Descriptor file) {
    if (target_.replaced && ::fchmod(file.get(), *target_.replaced) != 0) return failed(std::strerror(errno));
    if (::fsync(file.get()) != 0) return failed(std::strerror(errno));
    if (!file.close()) return failed(std::strerror(errno));
    return {};
  }

  void sync_folder() const {
    const fs::path folder = target_.path.parent_path().empty() ? fs::path(".") : target_.path.parent_path();
    Descriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir) ::fsync(dir.get());
  }

  static constexpr int kTempAttempts = 100;
  static inline unsigned g_next_temp = 0;

  fs::path shown_;
  OutputTarget target_;
  std::optional<std::size_t> slot_;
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
  auto output_target = resolve_output(options.output, "--output", options.standard_error);
  if (!output_target) return std::unexpected(output_target.error());
  std::optional<OutputTarget> state_target;
  if (options.save_state) {
    auto target = resolve_output(*options.save_state, "--save-state", options.standard_error);
    if (!target) return std::unexpected(target.error());
    state_target = std::move(*target);
  }
  const bool on_standard_output =
      is_standard_output(*output_target) || (state_target && is_standard_output(*state_target));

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
  report.written_to_standard_output = on_standard_output;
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
