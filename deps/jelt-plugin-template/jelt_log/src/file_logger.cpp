// The process-wide file logger: facade logger, output modes, writer thread.
#include "jelt_log/file_logger.hpp"

#include <pthread.h>

#include <thread>

#include <fmt/format.h>

#include "foundation/private_folder.hpp"
#include "foundation/text.hpp"
#include "internal.hpp"

namespace fs = std::filesystem;

namespace jelt_log {

using namespace detail;

namespace {

struct OwnedConfig {
  LogLocationKind kind;
  std::string path;
  std::string name;
};

struct WriterThread {
  std::thread thread;
  std::future<void> finished;
};

}  // namespace

struct FileLogger::Impl {
  std::mutex config_mutex;
  std::optional<OwnedConfig> config;

  std::mutex thread_mutex;
  std::optional<WriterThread> thread;
  std::atomic<bool> has_thread{false};  // mirrors `thread`, for the per-write check

  std::mutex output_mutex;
  LogOutput output;

  std::mutex sender_mutex;
  std::optional<WriterSender> sender;

  std::atomic<std::uint64_t> dropped{0};

  // Taken for every change of mode; before the sender, thread, config and output locks.
  std::mutex lifecycle_mutex;
  std::atomic<bool> synchronous{true};
  std::atomic<bool> opened{false};
};

FileLogger::FileLogger(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
FileLogger::~FileLogger() = default;

namespace {

// ---------------------------------------------------------------- process state

class JeltLogger;

struct Globals {
  std::once_flag install_once;
  FileLoggerHandle installed;  // written once, before installed_ptr
  std::atomic<FileLogger*> installed_ptr{nullptr};
  std::atomic<JeltLogger*> jelt_logger{nullptr};
  std::atomic<std::uint32_t> users{0};
  std::atomic<std::uint8_t> cached_max_level{0};
  std::atomic<std::int64_t> wait_limit_ms{3000};
  std::mutex stall_mutex;
  std::condition_variable stall_changed;
  std::atomic<bool> stalled{false};
  bool parked = false;  // guarded by stall_mutex
};

Globals& globals() {
  static Globals* const g = new Globals();
  return *g;
}

LogError other_error(std::string text) { return LogError{LogError::Kind::Other, {}, std::move(text)}; }

void write_output_line(FileLogger::Impl& impl, std::string_view line) {
  std::lock_guard lock(impl.output_mutex);
  (void)write_log_output(impl.output, line);
}

// ---------------------------------------------------------------- log files

// The folder of the live log. The product's own folder is made private (a
// wider one narrowed, a link refused); a folder the user named is created 0700
// when missing and otherwise left as the user keeps it (a shared, sticky
// folder stays so).
std::expected<void, std::error_code> prepare_log_folder(const fs::path& folder, bool user_named) {
  if (user_named) {
    if (std::error_code ec = foundation::create_private_folders(folder)) return std::unexpected(ec);
    return {};
  }
  auto opened = foundation::open_private_folder(folder);
  if (!opened) return std::unexpected(opened.error());
  return {};
}

// A log of this session's own beside the latest log's name when something
// else stands there: "<stem> <timestamp>-XXXXXX.log", the six letters random
// and the file created exclusively and private to the user, so no one can
// have made it first or put a link there. Named like an archived log, later
// sessions list and prune it as one.
std::optional<std::pair<fs::path, std::shared_ptr<LogFile>>> open_private_log(const fs::path& folder,
                                                                              std::string_view stem) {
  return create_private_log(folder, fmt::format("{} {}-", stem, local_timestamp()), ".log");
}

// Log lines name hosts, files and settings of the user: the live log is
// created private to the user (a wider one of ours is narrowed); a link in its
// place is not followed, nor a FIFO waited on, and only a regular file of this
// user is appended to (in a shared folder another user's file may stand
// there). What stands there otherwise is left as it is, and the session logs
// to a file of its own beside it (open_private_log).
LogOutput open_log_output(const fs::path& path, bool user_named, std::optional<std::string_view> stem) {
  if (path.has_parent_path()) (void)prepare_log_folder(path.parent_path(), user_named);
  const auto output = [](std::shared_ptr<LogFile> file, const fs::path& recorded) {
    std::error_code ec;
    const fs::path canonical = fs::canonical(recorded, ec);
    record_log_path(ec ? recorded : canonical);
    return LogOutput{LogOutput::Kind::StderrAndFile, std::move(file)};
  };
  const auto refuse = [&](const std::error_code& error) {
    write_stderr(fmt::format("Failed to open log file '{}': {}\n", utf8_of(path), error.message()));
    if (stem && path.has_parent_path()) {
      if (auto own = open_private_log(path.parent_path(), *stem)) {
        write_stderr(fmt::format("Logging to '{}' instead\n", utf8_of(own->first)));
        return output(std::move(own->second), own->first);
      }
    }
    record_log_path(std::nullopt);
    return LogOutput{LogOutput::Kind::StderrOnly, nullptr};
  };
  auto opened = open_live_log(path);
  // The live log of another running session of the user's stays its own:
  // this one logs to a file of its own beside it, as sessions run side by side
  // do, which is nothing to report.
  if (!opened && opened.error() == std::errc::device_or_resource_busy && stem && path.has_parent_path()) {
    if (auto own = open_private_log(path.parent_path(), *stem)) return output(std::move(own->second), own->first);
  }
  if (!opened) return refuse(opened.error());
  return output(std::move(*opened), path);
}

// Runs once per process: resolves the live log, archives the previous one,
// prunes old archives and opens the new live log.
void open_log_file(FileLogger::Impl& impl) {
  if (impl.opened.load(std::memory_order_acquire)) return;
  std::lock_guard lifecycle(impl.lifecycle_mutex);
  if (impl.opened.load(std::memory_order_acquire)) return;

  std::optional<OwnedConfig> config;
  {
    std::lock_guard lock(impl.config_mutex);
    config.swap(impl.config);
  }
  std::optional<fs::path> path;
  std::optional<std::string> stem;
  bool user_named = false;
  if (config) {
    const LogLocation location{config->kind, config->path};
    path = resolve_live_log_path(location, config->name);
    user_named = is_user_named_log_folder(location);
  }

  LogOutput output{LogOutput::Kind::StderrOnly, nullptr};
  if (!path) {
    record_log_path(std::nullopt);
  } else {
    bool usable = true;
    const std::string name = utf8_of(path->filename());
    if (foundation::text::is_valid_utf8(name) && name.ends_with(kLatestLogSuffix) && path->has_parent_path()) {
      stem = name.substr(0, name.size() - kLatestLogSuffix.size());
      const fs::path folder = path->parent_path();
      if (auto prepared = prepare_log_folder(folder, user_named); !prepared) {
        write_stderr(
            fmt::format("Failed to create log directory '{}': {}\n", utf8_of(folder), prepared.error().message()));
        record_log_path(std::nullopt);
        usable = false;
      }
      if (usable) {
        if (auto archived = archive_latest_log(*path, *stem); !archived) {
          write_stderr(
              fmt::format("Failed to archive latest log file '{}': {}\n", utf8_of(*path), archived.error().message));
        }
        prune_archived_logs(folder, *stem);
      }
    }
    if (usable) output = open_log_output(*path, user_named, stem);
  }
  {
    std::lock_guard lock(impl.output_mutex);
    impl.output = std::move(output);
  }
  impl.opened.store(true, std::memory_order_release);
}

// ---------------------------------------------------------------- writer thread

void wait_while_stalled() {
  Globals& g = globals();
  if (!g.stalled.load(std::memory_order_acquire)) return;
  std::unique_lock lock(g.stall_mutex);
  g.parked = true;
  g.stall_changed.notify_all();
  g.stall_changed.wait(lock, [&] { return !g.stalled.load(std::memory_order_acquire); });
  g.parked = false;
}

void report_dropped_records(FileLogger::Impl& impl) {
  const std::uint64_t dropped = impl.dropped.exchange(0, std::memory_order_acq_rel);
  if (dropped != 0) write_output_line(impl, fmt::format("[jelt_log] dropped {} async file log records\n", dropped));
}

void write_rt_record(FileLogger::Impl& impl, const RtRecord& record) {
  constexpr std::string_view kInvalid = "<invalid utf8>";
  std::string line;
  format_rt_record(line, local_timestamp(), record.level, record.seq,
                   foundation::text::is_valid_utf8(record.target) ? record.target : kInvalid,
                   foundation::text::is_valid_utf8(record.message) ? record.message : kInvalid);
  write_output_line(impl, line);
}

void rt_log_drain(FileLogger::Impl& impl) {
  process_ring().drain([&](const RtRecord& record) {
    try {
      write_rt_record(impl, record);
    } catch (...) {
      // A line that cannot be built is lost; the drain goes on.
    }
  });
}

// Lines waiting together are written with one call per output.
constexpr std::size_t kWriteBatchBytes = 64 * 1024;

void log_writer_loop(FileLogger::Impl& impl, WriterReceiver& receiver) {
  std::string batch;
  for (;;) {
    wait_while_stalled();
    WriterMessage message;
    const auto received =
        receiver.channel().receive_until(message, std::chrono::steady_clock::now() + std::chrono::milliseconds(20));
    if (received == WriterChannel::Receive::Message) {
      report_dropped_records(impl);
      if (auto* line = std::get_if<std::string>(&message)) {
        batch.assign(*line);
        receiver.channel().take_lines(batch, kWriteBatchBytes);
        write_output_line(impl, batch);
        rt_log_drain(impl);
        if (batch.capacity() > 2 * kWriteBatchBytes) std::string().swap(batch);
      } else {
        rt_log_drain(impl);
        FlushResult result;
        {
          std::lock_guard lock(impl.output_mutex);
          result = flush_log_output(impl.output);
        }
        std::get<FlushRequest>(message).set_value(std::move(result));
      }
    } else if (received == WriterChannel::Receive::TimedOut) {
      report_dropped_records(impl);
      rt_log_drain(impl);
    } else {
      report_dropped_records(impl);
      rt_log_drain(impl);
      std::lock_guard lock(impl.output_mutex);
      report_stderr_missed(impl.output);
      (void)flush_log_output(impl.output);
      return;
    }
  }
}

void log_file_writer_thread_entry(WriterReceiver receiver, FileLoggerHandle logger, std::promise<void> finished) {
  process_ring().touch_pages();
  {
    WriterReceiver owned_receiver = std::move(receiver);
    FileLoggerHandle owned_logger = std::move(logger);
    try {
      log_writer_loop(owned_logger->impl(), owned_receiver);
    } catch (...) {
      // The thread ends; senders see the closed channel and write synchronously.
    }
  }
  finished.set_value();
}

void start_writer(const FileLoggerHandle& logger) {
  FileLogger::Impl& impl = logger->impl();
  open_log_file(impl);
  if (impl.has_thread.load(std::memory_order_acquire)) return;
  std::lock_guard lifecycle(impl.lifecycle_mutex);
  if (globals().users.load(std::memory_order_acquire) == 0) return;  // the last user left meanwhile
  {
    std::lock_guard lock(impl.thread_mutex);
    if (impl.thread) return;
  }

  auto channel = std::make_shared<WriterChannel>(kWriterChannelCapacity);
  WriterSender sender(channel);
  std::promise<void> finished;
  std::future<void> finished_future = finished.get_future();
  std::thread thread;
  try {
    thread = std::thread(log_file_writer_thread_entry, WriterReceiver(channel), logger, std::move(finished));
  } catch (const std::system_error& error) {
    write_output_line(impl,
                      fmt::format("[jelt_log] failed to start async file log worker: {}\n", error.code().message()));
    impl.synchronous.store(true, std::memory_order_release);
    return;
  }
  pthread_setname_np(thread.native_handle(), "jelt-log-writer");

  {
    std::lock_guard lock(impl.sender_mutex);
    impl.sender.emplace(sender);
  }
  {
    std::lock_guard lock(impl.thread_mutex);
    impl.thread.emplace(WriterThread{std::move(thread), std::move(finished_future)});
    impl.has_thread.store(true, std::memory_order_release);
  }
  // The ring (1.75 MiB) is allocated here, before pushes are let in, so that
  // no push ever allocates and a host that only scans the library never
  // pays for it; its pages are written by the writer thread as it starts.
  process_ring().reset_for_start();
  ring_enabled().store(true, std::memory_order_release);
  impl.synchronous.store(false, std::memory_order_release);
}

void shutdown(FileLogger::Impl& impl) {
  std::lock_guard lifecycle(impl.lifecycle_mutex);
  ring_enabled().store(false, std::memory_order_release);
  impl.synchronous.store(true, std::memory_order_release);
  {
    std::lock_guard lock(impl.sender_mutex);
    impl.sender.reset();
  }
  std::optional<WriterThread> writer;
  {
    std::lock_guard lock(impl.thread_mutex);
    writer.swap(impl.thread);
    impl.has_thread.store(false, std::memory_order_release);
  }
  if (!writer) {
    std::lock_guard lock(impl.output_mutex);
    report_stderr_missed(impl.output);
    return;
  }
  // A writer stuck in the output must not hang the thread that releases the
  // last user: after the limit it is left to finish on its own (it holds a
  // handle of the logger).
  if (writer->finished.wait_for(writer_wait_limit()) == std::future_status::ready) {
    writer->thread.join();
  } else {
    writer->thread.detach();
    std::unique_lock lock(impl.output_mutex, std::try_to_lock);
    if (lock.owns_lock())
      (void)write_log_output(impl.output, "[jelt_log] log writer did not stop in time; left running\n");
  }
}

// ---------------------------------------------------------------- facade logger

class FileLogWriter {
 public:
  explicit FileLogWriter(FileLoggerHandle logger) : logger_(std::move(logger)) {}

  std::expected<std::size_t, LogError> write(std::string_view bytes) {
    FileLogger::Impl& impl = logger_->impl();
    open_log_file(impl);
    if (globals().users.load(std::memory_order_acquire) != 0) start_writer(logger_);

    if (!impl.synchronous.load(std::memory_order_acquire)) {
      std::unique_lock lock(impl.sender_mutex);
      if (!impl.sender) {
        impl.synchronous.store(true, std::memory_order_release);
      } else {
        WriterMessage line{std::string(bytes)};
        switch (impl.sender->channel().try_send(line)) {
          case WriterChannel::Send::Sent:
            return bytes.size();
          case WriterChannel::Send::Full:
            impl.dropped.fetch_add(1, std::memory_order_acq_rel);
            return bytes.size();
          case WriterChannel::Send::Closed:
          case WriterChannel::Send::TimedOut:
            impl.synchronous.store(true, std::memory_order_release);
            break;
        }
      }
    }
    std::lock_guard lifecycle(impl.lifecycle_mutex);
    std::lock_guard lock(impl.output_mutex);
    if (auto written = write_log_output(impl.output, bytes); !written) return std::unexpected(written.error());
    return bytes.size();
  }

  std::expected<void, LogError> flush() {
    FileLogger::Impl& impl = logger_->impl();
    if (!impl.synchronous.load(std::memory_order_acquire)) return {};
    std::lock_guard lock(impl.output_mutex);
    return flush_log_output(impl.output);
  }

 private:
  FileLoggerHandle logger_;
};

struct Formatter {
  LogFilter filter;
  bool colour = false;
  std::unique_ptr<FileLogWriter> writer;
  std::mutex mutex;
};

std::unique_ptr<Formatter> build_log_formatter(const FileLoggerHandle& logger) {
  auto formatter = std::make_unique<Formatter>();
  std::string warnings;
  formatter->filter = LogFilter::from_variable(foundation::env_var(kFilterVariable), warnings);
  if (!warnings.empty()) write_stderr(warnings);
  // Only "always" colours: the output is a file and a pipe, never a terminal.
  formatter->colour = parse_style(foundation::env_var(kStyleVariable)) == LogStyle::Always;
  formatter->writer = std::make_unique<FileLogWriter>(logger);
  return formatter;
}

class JeltLogger final : public foundation::log::Logger {
 public:
  explicit JeltLogger(FileLoggerHandle logger) : logger_(std::move(logger)) {}

  bool enabled(Level level, std::string_view target) override { return prepare().filter.enabled(level, target); }

  void log(const Record& record) override {
    Formatter& formatter = prepare();
    if (!formatter.filter.enabled(record.level, record.target) || !formatter.filter.matches(record.message)) return;
    thread_local std::string line;
    line.clear();
    format_record(line, record, foundation::wall_now(), formatter.colour);
    {
      std::lock_guard lock(formatter.mutex);
      (void)formatter.writer->write(line);
      (void)formatter.writer->flush();
    }
    if (line.capacity() > 64 * 1024) std::string().swap(line);
  }

  void flush() override { prepare(); }

  // The built formatter, or null before the first call; never builds it.
  const Formatter* built() const noexcept { return formatter_.load(std::memory_order_acquire); }

 private:
  Formatter& prepare() {
    Formatter* formatter = formatter_.load(std::memory_order_acquire);
    if (formatter == nullptr) {
      std::call_once(once_,
                     [&] { formatter_.store(build_log_formatter(logger_).release(), std::memory_order_release); });
      formatter = formatter_.load(std::memory_order_acquire);
    }
    const Level max = formatter->filter.max_level();
    globals().cached_max_level.store(static_cast<std::uint8_t>(max), std::memory_order_relaxed);
    foundation::log::set_max_level(max);
    return *formatter;
  }

  FileLoggerHandle logger_;
  std::once_flag once_;
  std::atomic<Formatter*> formatter_{nullptr};  // owned; lives as long as the logger
};

void install(const LogFileConfig& config) {
  Globals& g = globals();
  auto impl = std::make_unique<FileLogger::Impl>();
  impl->config = OwnedConfig{config.location.kind, std::string(config.location.path), std::string(config.name)};
  auto logger = std::make_shared<FileLogger>(std::move(impl));
  auto jelt_logger = std::make_unique<JeltLogger>(logger);
  g.cached_max_level.store(static_cast<std::uint8_t>(Level::Info), std::memory_order_relaxed);

  if (!foundation::log::set_logger(jelt_logger.get())) {
    jelt_logger.reset();
    shutdown(logger->impl());
    return;
  }
  g.jelt_logger.store(jelt_logger.release(), std::memory_order_release);  // registered for the process
  foundation::log::set_max_level(Level::Trace);
  g.installed = logger;
  g.installed_ptr.store(logger.get(), std::memory_order_release);
}

FileLogger* installed_logger() noexcept { return globals().installed_ptr.load(std::memory_order_acquire); }

}  // namespace

FileLoggerHandle FileLogger::shared(const LogFileConfig& config) {
  Globals& g = globals();
  std::call_once(g.install_once, [&] { install(config); });
  return installed_logger() != nullptr ? g.installed : nullptr;
}

FileLoggerHandle FileLogger::acquire(const FileLoggerHandle& handle) {
  if (!handle) return nullptr;
  if (globals().users.fetch_add(1, std::memory_order_acq_rel) == 0) {
    open_log_file(handle->impl());
    start_writer(handle);
  }
  return handle;
}

void FileLogger::release(const FileLoggerHandle& handle) {
  if (!handle) return;
  auto& users = globals().users;
  std::uint32_t count = users.load(std::memory_order_acquire);
  do {
    if (count == 0) return;
  } while (!users.compare_exchange_weak(count, count - 1, std::memory_order_acq_rel));
  if (count == 1) shutdown(handle->impl());
}

std::expected<void, LogError> flush_file_logger() {
  FileLogger* logger = installed_logger();
  if (logger == nullptr) return {};
  FileLogger::Impl& impl = logger->impl();
  open_log_file(impl);

  std::lock_guard lifecycle(impl.lifecycle_mutex);
  std::optional<WriterSender> sender;
  {
    std::lock_guard lock(impl.sender_mutex);
    if (impl.sender) sender.emplace(*impl.sender);
  }
  if (!sender) {
    std::lock_guard lock(impl.output_mutex);
    return flush_log_output(impl.output);
  }

  // Bounded: a stalled writer must not hang the caller, nor every thread that
  // logs meanwhile and waits on the lifecycle lock.
  const auto deadline = std::chrono::steady_clock::now() + writer_wait_limit();
  FlushRequest request;
  std::future<FlushResult> reply = request.get_future();
  WriterMessage message{std::move(request)};
  switch (sender->channel().send_until(message, deadline)) {
    case WriterChannel::Send::Sent:
      break;
    case WriterChannel::Send::TimedOut:
      return std::unexpected(other_error("log flush timed out"));
    case WriterChannel::Send::Closed:
    case WriterChannel::Send::Full:
      return std::unexpected(other_error("log writer disconnected"));
  }
  if (reply.wait_until(deadline) != std::future_status::ready)
    return std::unexpected(other_error("log flush timed out"));
  try {
    return reply.get();
  } catch (const std::future_error&) {
    return std::unexpected(other_error("log flush reply disconnected"));
  }
}

bool rt_log_enabled(Level level, std::string_view target) noexcept {
  if (!ring_enabled().load(std::memory_order_acquire)) return false;
  const auto wanted = static_cast<std::uint8_t>(level);
  if (wanted < 1 || wanted > 5) return false;
  Globals& g = globals();
  const JeltLogger* jelt_logger = g.jelt_logger.load(std::memory_order_acquire);
  if (jelt_logger == nullptr) {
    const std::uint8_t max = g.cached_max_level.load(std::memory_order_relaxed);
    return max >= 1 && max <= 5 && wanted <= max;
  }
  const Formatter* formatter = jelt_logger->built();
  if (formatter == nullptr) return wanted <= static_cast<std::uint8_t>(Level::Info);
  return formatter->filter.enabled(level, target);
}

namespace detail {

void set_writer_stalled(bool stalled) {
  Globals& g = globals();
  std::unique_lock lock(g.stall_mutex);
  g.stalled.store(stalled, std::memory_order_release);
  g.stall_changed.notify_all();
  // A running writer parks within one receive period.
  if (stalled && writer_running()) g.stall_changed.wait_for(lock, std::chrono::seconds(2), [&] { return g.parked; });
}

void set_writer_wait_limit(std::chrono::milliseconds limit) {
  globals().wait_limit_ms.store(limit.count(), std::memory_order_relaxed);
}

std::chrono::milliseconds writer_wait_limit() {
  return std::chrono::milliseconds(globals().wait_limit_ms.load(std::memory_order_relaxed));
}

std::size_t queued_lines() {
  FileLogger* logger = installed_logger();
  if (logger == nullptr) return 0;
  std::lock_guard lock(logger->impl().sender_mutex);
  return logger->impl().sender ? logger->impl().sender->channel().size() : 0;
}

bool writer_running() {
  FileLogger* logger = installed_logger();
  return logger != nullptr && logger->impl().has_thread.load(std::memory_order_acquire);
}

}  // namespace detail

}  // namespace jelt_log
