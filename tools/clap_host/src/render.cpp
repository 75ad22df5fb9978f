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
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "clap_host/audio_file.hpp"
#include "clap_host/hosted_plugin.hpp"
#include "clap_host/output_target.hpp"
#include "clap_host/standard_streams.hpp"
#include "clap_host/test_signal.hpp"
#include "foundation/folder_entries.hpp"
#include "foundation/leftovers.hpp"
#include "foundation/unique_fd.hpp"
#include "foundation/write_all.hpp"

namespace clap_host_tool {

using foundation::UniqueFd;

namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t kPluginChannels = 2;

// A saved state is a few kilobytes; anything past this is no state of ours.
constexpr std::uintmax_t kMaxStateBytes = 64u << 20;

// Writes every byte; the error number when a write fails.
// Reads a saved state, opened once and without waiting for a writer: a
// regular file (a device or a FIFO could feed it without end) of at most
// kMaxStateBytes.
std::expected<std::vector<std::uint8_t>, std::string> read_state(const fs::path& path) {
  const std::string name = path.string();
  const auto refuse = [&](std::string_view why) {
    return std::unexpected(fmt::format("cannot read --state {}: {}", name, why));
  };
  const fs::path opened = standard_stream_path(path, STDIN_FILENO);
  if (auto why = host_descriptor_named(opened)) return refuse(*why);
  UniqueFd file(::open(opened.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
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

// While the outputs are written: a signal that ends the process (SIGINT,
// SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGALRM and the rest whose default is
// to end it) removes the temporary files first, then ends the process as it
// asks, and a reader that closes a FIFO early fails the write instead of
// ending the process. A signal the caller ignores (nohup, a script's
// background job) stays ignored, and one somebody handles stays theirs.
// Thread: the main thread; one guard at a time.
// A file the signal handler removes: `name` in `folder`, none while the name is empty.
struct WatchedFile {
  int folder = -1;
  std::array<char, NAME_MAX + 1> name{};
};

class WriteGuard {
 public:
  static constexpr std::size_t kMaxFiles = 4;

  WriteGuard() {
    struct sigaction action {};
    action.sa_handler = &WriteGuard::on_signal;
    ::sigemptyset(&action.sa_mask);
    previous_.resize(signals_.size());
    for (std::size_t i = 0; i < signals_.size(); ++i) {
      ::sigaction(signals_[i], nullptr, &previous_[i]);
      if (previous_[i].sa_handler == SIG_DFL && (previous_[i].sa_flags & SA_SIGINFO) == 0)
        ::sigaction(signals_[i], &action, nullptr);
    }
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &previous_pipe_);
  }
  ~WriteGuard() {
    for (std::size_t i = 0; i < signals_.size(); ++i) ::sigaction(signals_[i], &previous_[i], nullptr);
    ::sigaction(SIGPIPE, &previous_pipe_, nullptr);
    g_count.store(0);
  }
  WriteGuard(const WriteGuard&) = delete;
  WriteGuard& operator=(const WriteGuard&) = delete;

  // A slot for a file removed if a signal comes; none when all are taken.
  std::optional<std::size_t> reserve() {
    const std::size_t n = g_count.load();
    if (n == kMaxFiles) return std::nullopt;
    g_files[n].name[0] = '\0';
    g_count.store(n + 1);
    return n;
  }
  // The file `name` in `folder` (copied for the handler), before it is
  // created; an empty name: none.
  static void watch(std::size_t slot, int folder, const std::string& name) {
    WatchedFile& file = g_files[slot];
    file.name[0] = '\0';
    if (name.empty() || name.size() >= file.name.size()) return;
    file.folder = folder;
    std::memcpy(file.name.data() + 1, name.c_str() + 1, name.size());
    file.name[0] = name[0];
  }

 private:
  const std::vector<int> signals_ = ending_signals();

  static void on_signal(int signal) {
    for (std::size_t i = 0; i < g_count.load(); ++i)
      if (g_files[i].name[0] != '\0') ::unlinkat(g_files[i].folder, g_files[i].name.data(), 0);
    ::signal(signal, SIG_DFL);
    ::raise(signal);
  }

  static inline std::array<WatchedFile, kMaxFiles> g_files{};
  static inline std::atomic<std::size_t> g_count{0};
  std::vector<struct sigaction> previous_;
  struct sigaction previous_pipe_ {};
};

// One output: a regular file is written to a temporary file in its folder
// and renamed over it by commit(); a stream is opened and written into. A
// file never committed is removed. Messages name the path the user gave.
class PendingFile {
 public:
  PendingFile(fs::path shown, OutputTarget target, WriteGuard& guard)
      : shown_(std::move(shown)), target_(std::move(target)), slot_(guard.reserve()) {
    // The empty file made through a link to nothing goes too, unless replaced.
    if (target_.created) {
      created_slot_ = guard.reserve();
      if (created_slot_) WriteGuard::watch(*created_slot_, target_.folder.get(), target_.name);
    }
  }
  ~PendingFile() {
    if (committed_) return;
    if (!temp_.empty()) ::unlinkat(target_.folder.get(), temp_.c_str(), 0);
    if (target_.created) remove_created();
  }
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;

  bool stream() const { return target_.stream(); }

  // The descriptor to write into: the temporary file, created now, or the
  // stream, opened now (a FIFO waits here for its reader).
  std::expected<int, std::string> open() {
    if (target_.kind == OutputTarget::Kind::Descriptor) return target_.descriptor.get();
    if (target_.kind == OutputTarget::Kind::Device) {
      out_ = UniqueFd(::open(target_.path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC));
      if (!out_) return failed(std::strerror(errno));
      return out_.get();
    }
    auto file = create_temp();
    if (!file) return failed(file.error());
    out_ = std::move(*file);
    return out_.get();
  }

  // The whole file at once (a saved state).
  std::expected<void, std::string> write(std::span<const std::uint8_t> bytes) {
    auto fd = open();
    if (!fd) return std::unexpected(fd.error());
    if (const std::error_code error = foundation::write_all(*fd, bytes)) return failed(error.message());
    return {};
  }

  // What went wrong in the writing, named by the user's path.
  std::unexpected<std::string> failed(std::string_view why) const {
    return std::unexpected(fmt::format("cannot write {}: {}", shown_.string(), why));
  }

  // A stream is closed; a temporary file gets the replaced file's owner and
  // group (where the user may give them) and mode, is made durable, and is renamed
  // into place.
  std::expected<void, std::string> commit() {
    if (target_.kind == OutputTarget::Kind::Descriptor) {
      if (const std::error_code closed = target_.descriptor.close()) return failed(closed.message());
    } else if (target_.kind == OutputTarget::Kind::Device) {
      if (const std::error_code closed = out_.close()) return failed(closed.message());
    } else {
      if (const auto& old = target_.replaced) {
        struct stat ours {};
        // The owner too where this user may give it (root), else the group alone.
        if (::fstat(out_.get(), &ours) == 0 && (ours.st_uid != old->st_uid || ours.st_gid != old->st_gid) &&
            ::fchown(out_.get(), old->st_uid, old->st_gid) != 0)
          (void)::fchown(out_.get(), static_cast<uid_t>(-1), old->st_gid);
        if (::fchmod(out_.get(), old->st_mode & 07777) != 0) return failed(std::strerror(errno));
      }
      if (::fsync(out_.get()) != 0) return failed(std::strerror(errno));
      // Its lock held up to the rename: another run's sweep never takes it.
      const UniqueFd held(::fcntl(out_.get(), F_DUPFD_CLOEXEC, 0));
      if (const std::error_code closed = out_.close()) return failed(closed.message());
      // Unwatched first: a signal now must not remove the file the rename puts there.
      if (created_slot_) WriteGuard::watch(*created_slot_, -1, {});
      if (::renameat(target_.folder.get(), temp_.c_str(), target_.folder.get(), target_.name.c_str()) != 0)
        return failed(std::strerror(errno));
      temp_.clear();
      if (slot_) WriteGuard::watch(*slot_, -1, temp_);
      // The folder's entry made durable.
      const UniqueFd dir(::openat(target_.folder.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      if (dir) ::fsync(dir.get());
    }
    committed_ = true;
    return {};
  }

 private:
  // A new file beside the target under a short name of its own, so any name
  // the target may have leaves room for it. A file that replaces another is
  // private until it has the other's group and mode; a new one gets the umask's.
  // The file is held locked while the run writes it (foundation/leftovers.hpp):
  // the partial files of runs that were killed have a free lock, and go first.
  std::expected<UniqueFd, std::string> create_temp() {
    remove_gone_partials(target_.folder.get());
    const mode_t mode = target_.replaced ? 0600 : 0666;
    for (int attempt = 0; attempt < kTempAttempts; ++attempt) {
      temp_ = fmt::format("{}{}-{}{}", kTempPrefix, ::getpid(), g_next_temp++, kTempSuffix);
      if (slot_) WriteGuard::watch(*slot_, target_.folder.get(), temp_);
      UniqueFd file(
          ::openat(target_.folder.get(), temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, mode));
      // Taken by another run's sweep before it was held: that sweep removes it.
      if (file && !foundation::hold_for_run(file.get())) return file;
      const int error = file ? EEXIST : errno;
      temp_.clear();
      if (slot_) WriteGuard::watch(*slot_, -1, temp_);  // not ours to remove
      if (error != EEXIST) return std::unexpected(std::string(std::strerror(error)));
    }
    return std::unexpected(std::string("no free temporary name beside it"));
  }

  // This user's partial files in the folder that no run holds:
  // ".clap_host-<pid>-<n>.partial" regular files, never through a link.
  static void remove_gone_partials(int target_folder) {
    // The target's folder is held by path only (O_PATH): listed through a descriptor of its own.
    const UniqueFd listed(::openat(target_folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!listed) return;
    const int folder = listed.get();
    std::vector<std::string> partials;
    foundation::for_each_entry(folder, [&](const foundation::FolderEntry& entry) {
      std::string_view name = entry.name();
      if (!name.starts_with(kTempPrefix) || !name.ends_with(kTempSuffix)) return;
      name = name.substr(kTempPrefix.size(), name.size() - kTempPrefix.size() - kTempSuffix.size());
      const auto dash = name.find('-');
      if (dash != std::string_view::npos && all_digits(name.substr(0, dash)) && all_digits(name.substr(dash + 1)))
        partials.emplace_back(entry.name());
    });
    for (const std::string& name : partials)
      foundation::remove_leftover_at(folder, name, foundation::LeftoverKind::File);
  }
  static bool all_digits(std::string_view text) {
    return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
  }

  // The empty file made through a link to nothing, while it is still that.
  void remove_created() const {
    struct stat status {};
    if (::fstatat(target_.folder.get(), target_.name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(status.st_mode) && status.st_size == 0)
      ::unlinkat(target_.folder.get(), target_.name.c_str(), 0);
  }

  static constexpr int kTempAttempts = 100;
  static constexpr std::string_view kTempPrefix = ".clap_host-";
  static constexpr std::string_view kTempSuffix = ".partial";
  static inline unsigned g_next_temp = 0;

  fs::path shown_;
  OutputTarget target_;
  std::optional<std::size_t> slot_;
  std::optional<std::size_t> created_slot_;
  std::string temp_;  // in the target's folder
  UniqueFd out_;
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

// What a render reads: the input file a block at a time, or the built-in
// signal, made a block at a time. Thread: the rendering thread.
class Source {
 public:
  static std::expected<Source, std::string> open(const RenderOptions& options) {
    Source source;
    if (options.input) {
      if (auto why = host_descriptor_named(standard_stream_path(*options.input, STDIN_FILENO)))
        return std::unexpected(fmt::format("cannot read {}: {}", options.input->string(), *why));
      auto reader = AudioReader::open(*options.input);
      if (!reader) return std::unexpected(reader.error());
      source.reader_.emplace(std::move(*reader));
      return source;
    }
    if (!(options.sample_rate >= 1.0)) return std::unexpected(std::string("the sample rate must be positive"));
    source.rate_ = options.sample_rate;
    source.length_ = static_cast<std::uint64_t>(std::llround(options.sample_rate * 2.0));
    return source;
  }

  std::uint32_t channels() const { return reader_ ? reader_->channels() : kPluginChannels; }
  double sample_rate() const { return reader_ ? reader_->sample_rate() : rate_; }
  std::optional<std::uint64_t> length() const { return reader_ ? reader_->length() : length_; }

  // Up to `frames` frames, interleaved; 0 at the end.
  std::size_t read(float* out, std::size_t frames) {
    if (reader_) return reader_->read(out, frames);
    const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(frames, length_ - position_));
    for (std::size_t i = 0; i < count; ++i) {
      const float sample = builtin_sample(rate_, position_ + i);
      for (std::uint32_t c = 0; c < kPluginChannels; ++c) out[i * kPluginChannels + c] = sample;
    }
    position_ += count;
    return count;
  }
  // After the end: the frames read, or why they are not the whole input.
  std::expected<std::uint64_t, std::string> finish() {
    if (reader_) return reader_->finish();
    return position_;
  }
  // After finish(): what the input did other than its header said.
  std::optional<std::string> notice() const { return reader_ ? reader_->notice() : std::nullopt; }

 private:
  std::optional<AudioReader> reader_;
  double rate_ = 0.0;
  std::uint64_t length_ = 0;
  std::uint64_t position_ = 0;
};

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

// What the blocks came to.
struct Rendered {
  std::uint64_t frames = 0;
  double input_peak = 0.0;
  double output_peak = 0.0;
  std::uint64_t non_finite = 0;
};

// Runs the source through the active plug-in into `out`, a block at a time:
// memory follows the block size, not the input's length. Aligned, the first
// `latency` output frames are dropped and silence is fed past the input's
// end, so the output has the input's length and timing.
std::expected<Rendered, std::string> process_all(HostedPlugin& plugin, Source& source, FloatWavWriter& out,
                                                 std::uint32_t block_size, std::uint32_t latency, bool align,
                                                 const PendingFile& shown, const RenderProgress& progress) {
  const std::uint32_t channels = source.channels();
  const std::uint64_t skip = align ? latency : 0;
  // Frames to render in all, where the input's length is known (0: not).
  const std::uint64_t total = source.length() ? *source.length() + skip : 0;
  std::vector<float> input(std::size_t{block_size} * channels), output(input.size());
  std::vector<std::vector<float>> in_planes(kPluginChannels, std::vector<float>(block_size));
  std::vector<std::vector<float>> out_planes(kPluginChannels, std::vector<float>(block_size));
  std::vector<const float*> in_pointers;
  std::vector<float*> out_pointers;
  for (std::uint32_t c = 0; c < kPluginChannels; ++c) {
    in_pointers.push_back(in_planes[c].data());
    out_pointers.push_back(out_planes[c].data());
  }
  Rendered rendered;
  std::uint64_t done = 0;     // frames through the plug-in
  std::uint64_t tail = skip;  // silent frames still to feed past the input's end
  bool input_ended = false;
  while (true) {
    std::size_t count = 0;
    if (!input_ended) {
      count = source.read(input.data(), block_size);
      if (count == 0) input_ended = true;
      rendered.frames += count;
      rendered.input_peak = std::max(rendered.input_peak, peak(std::span(input).first(count * channels)));
    }
    const std::size_t from_input = count;
    if (input_ended) {
      count = static_cast<std::size_t>(std::min<std::uint64_t>(block_size, tail));
      tail -= count;
    }
    if (count == 0) break;
    for (std::size_t i = 0; i < count; ++i)
      for (std::uint32_t c = 0; c < kPluginChannels; ++c)
        in_planes[c][i] = i < from_input ? input[i * channels + std::min(c, channels - 1)] : 0.0f;
    if (plugin.process(in_pointers, out_pointers, static_cast<std::uint32_t>(count)) == CLAP_PROCESS_ERROR)
      return std::unexpected(fmt::format("the plug-in failed to process the block at frame {}", done));
    std::size_t kept = 0;
    for (std::size_t i = 0; i < count; ++i) {
      if (done + i < skip) continue;
      for (std::uint32_t c = 0; c < channels; ++c) {
        const float sample = out_planes[c][i];
        output[kept * channels + c] = sample;
        if (!std::isfinite(sample)) ++rendered.non_finite;
      }
      ++kept;
    }
    done += count;
    rendered.output_peak = std::max(rendered.output_peak, peak(std::span(output).first(kept * channels)));
    if (auto written = out.write(output.data(), kept); !written) return shown.failed(written.error());
    if (progress) progress(done, total == 0 ? 0 : std::max(total, done), source.sample_rate());
  }
  return rendered;
}

}  // namespace

std::vector<float> builtin_test_signal(double sample_rate, std::uint32_t channels, std::uint64_t frames) {
  std::vector<float> samples(frames * channels);
  for (std::uint64_t i = 0; i < frames; ++i) {
    const float sample = builtin_sample(sample_rate, i);
    for (std::uint32_t c = 0; c < channels; ++c) samples[i * channels + c] = sample;
  }
  return samples;
}

std::expected<RenderReport, std::string> render(const RenderOptions& options, const RenderProgress& progress,
                                                const RenderCheck& before_commit) {
  if (options.block_size == 0) return std::unexpected(std::string("the block size must be at least 1"));
  auto source = Source::open(options);
  if (!source) return std::unexpected(source.error());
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

  // From here on the outputs are being written: a signal removes what is
  // not in place yet.
  WriteGuard guard;
  PendingFile wav(options.output, std::move(*output_target), guard);
  std::optional<PendingFile> state_file;
  if (state_target) state_file.emplace(*options.save_state, std::move(*state_target), guard);
  auto wav_fd = wav.open();
  if (!wav_fd) return std::unexpected(wav_fd.error());
  // The output has the input's length; a stream's is known at its end only.
  auto writer = FloatWavWriter::start(*wav_fd, source->channels(), source->sample_rate(), source->length());
  if (!writer) return wav.failed(writer.error());

  if (!plugin.activate(source->sample_rate(), options.block_size)) {
    return std::unexpected(
        fmt::format("the plug-in refused to activate at {} Hz with blocks of up to {} frames (its log may say why)",
                    source->sample_rate(), options.block_size));
  }
  RenderReport report;
  report.channels = source->channels();
  report.sample_rate = source->sample_rate();
  report.latency = plugin.latency().value_or(0);
  report.aligned = options.align;
  report.written_to_standard_output = on_standard_output;
  auto rendered =
      process_all(plugin, *source, *writer, options.block_size, report.latency, options.align, wav, progress);
  plugin.deactivate();
  if (!rendered) return std::unexpected(rendered.error());
  if (auto whole = source->finish(); !whole) return std::unexpected(whole.error());
  report.input_notice = source->notice();
  if (auto finished = writer->finish(); !finished) return wav.failed(finished.error());
  report.frames = rendered->frames;
  report.input_peak = rendered->input_peak;
  report.output_peak = rendered->output_peak;
  report.non_finite = rendered->non_finite;

  std::optional<std::vector<std::uint8_t>> saved;
  if (options.save_state) {
    auto bytes = plugin.save_state();
    if (!bytes) return std::unexpected(bytes.error());
    saved = std::move(*bytes);
  }
  if (before_commit) {
    if (auto checked = before_commit(report); !checked) return std::unexpected(checked.error());
  }
  // Streams are written before any file is renamed into place: a FIFO's
  // reader that goes away leaves no file changed.
  if (state_file && state_file->stream()) {
    if (auto done = state_file->write(*saved); !done) return std::unexpected(done.error());
  }
  if (wav.stream()) {
    if (auto done = wav.commit(); !done) return std::unexpected(done.error());
  }
  if (state_file && state_file->stream()) {
    if (auto done = state_file->commit(); !done) return std::unexpected(done.error());
  }
  if (state_file && !state_file->stream()) {
    if (auto done = state_file->write(*saved); !done) return std::unexpected(done.error());
  }
  if (!wav.stream()) {
    if (auto done = wav.commit(); !done) return std::unexpected(done.error());
  }
  if (state_file && !state_file->stream()) {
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
