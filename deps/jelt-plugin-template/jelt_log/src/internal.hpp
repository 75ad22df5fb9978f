// Building blocks of the file logger, shared by its sources and its tests.
#pragma once

#include <sys/stat.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <variant>
#include <vector>

#include "foundation/log.hpp"
#include "foundation/seams.hpp"
#include "foundation/unique_fd.hpp"
#include "jelt_log/file_logger.hpp"
#include "jelt_log/rt_log.hpp"

namespace jelt_log::detail {

using foundation::log::Level;
using foundation::log::Record;

// ---------------------------------------------------------------- filter

struct Directive {
  std::optional<std::string> target;  // none: every target
  Level level = Level::Off;
};

// The record filter built from the filter variable: the directive with the
// longest target that prefixes the record's target decides; an optional
// regular expression must match the message.
class LogFilter {
 public:
  // Parses "target=level,level,target/regex". Invalid items are skipped; each
  // produces one warning line appended to `warnings`.
  static LogFilter parse(std::string_view spec, std::string& warnings);
  // What the filter variable's value (or its absence) gives: info for every
  // target when unset, errors only when nothing usable is set.
  static LogFilter from_variable(const std::optional<std::string>& value, std::string& warnings);

  void add(Directive directive);
  bool enabled(Level level, std::string_view target) const noexcept;
  bool matches(std::string_view message) const;
  Level max_level() const noexcept { return max_level_; }
  const std::vector<Directive>& directives() const noexcept { return directives_; }

 private:
  struct MessagePattern;  // the compiled regular expression (filter.cpp)

  std::vector<Directive> directives_;              // shortest target first, insertion order kept
  std::shared_ptr<const MessagePattern> pattern_;  // none: every message matches
  Level max_level_ = Level::Off;
};

std::optional<Level> parse_level(std::string_view text) noexcept;

enum class LogStyle { Auto, Always, Never };
LogStyle parse_style(const std::optional<std::string>& value) noexcept;

// ---------------------------------------------------------------- layout

// "2026-01-02T03:04:05Z".
std::string rfc3339_utc(foundation::WallTime time);

// Appends a message: every following line is indented by four spaces, and
// other control characters are escaped so that no message can start a line.
void append_message(std::string& out, std::string_view message);

// One ordinary line: "[<utc> <LEVEL> <target>] <message>\n".
void format_record(std::string& out, const Record& record, foundation::WallTime now, bool colour);

// One real-time line: "[<local> <LEVEL> <target>] [rt] seq=<n> <message>\n".
void format_rt_record(std::string& out, std::string_view timestamp, Level level, std::uint64_t seq,
                      std::string_view target, std::string_view message);

// ---------------------------------------------------------------- real-time ring

inline constexpr std::size_t kTargetWords = kRtTargetBytes / 8;
inline constexpr std::size_t kMessageWords = kRtMessageBytes / 8;

// One record. Every field is only ever read and written through std::atomic_ref
// (the payload with relaxed words) so that a copy racing with a writer is well
// defined; the sequence check decides whether it counts. All zero is an empty
// slot, so the ring's slots come from zeroed memory untouched until used.
struct alignas(64) RtLogSlot {
  std::array<std::uint64_t, kMessageWords> message;
  std::array<std::uint64_t, kTargetWords> target;
  std::uint64_t seq;
  std::uint64_t target_len;
  std::uint64_t message_len;
  std::uint8_t level;
};
static_assert(std::is_trivially_default_constructible_v<RtLogSlot> && std::is_trivially_destructible_v<RtLogSlot>);

struct RtRecord {
  Level level;
  std::uint64_t seq;
  std::string_view target;
  std::string_view message;
};

inline constexpr std::string_view kRtSummaryTarget = "jelt_log::rt";

// The longest prefix of at most `max_bytes` that does not end inside a character.
std::size_t utf8_prefix_length(std::string_view text, std::size_t max_bytes) noexcept;

class RtLogRing {
 public:
  // Takes zeroed pages from the system without touching them; throws
  // std::bad_alloc when there is no memory for them.
  RtLogRing();
  ~RtLogRing();
  RtLogRing(const RtLogRing&) = delete;
  RtLogRing& operator=(const RtLogRing&) = delete;

  // Writes every page of the slots once (an atomic add of zero, harmless to
  // a push in flight), so that pushes find them mapped. The log's writer
  // thread calls it as it starts, off the thread that creates the plug-in.
  void touch_pages() noexcept;

  void push(Level level, std::string_view target, std::string_view message) noexcept;
  // Hands the overrun summary (if any) and then every complete record in
  // order to `sink`. One consumer at a time.
  void drain(const std::function<void(const RtRecord&)>& sink);
  // Discards everything not drained yet (a fresh start of the writer).
  void reset_for_start() noexcept;

  std::uint64_t next_seq() const noexcept { return next_seq_.load(std::memory_order_acquire); }
  std::uint64_t drain_seq() const noexcept { return drain_seq_.load(std::memory_order_acquire); }

 private:
  void* storage_;     // from calloc: zeroed and, at this size, mapped on first touch
  RtLogSlot* slots_;  // kRtRingSlots slots, 64-byte aligned, inside storage_
  alignas(64) std::atomic<std::uint64_t> next_seq_{0};
  alignas(64) std::atomic<std::uint64_t> drain_seq_{0};
  alignas(64) std::atomic<std::uint64_t> overwritten_{0};
  std::mutex drain_mutex_;
};

// The process's ring, created on first use and never freed.
RtLogRing& process_ring();
std::atomic<bool>& ring_enabled();

// ---------------------------------------------------------------- writer channel

using FlushResult = std::expected<void, LogError>;
using FlushRequest = std::promise<FlushResult>;
using WriterMessage = std::variant<std::string, FlushRequest>;

// Bounded many-sender, one-receiver queue. Closed for the receiver once every
// sender is gone and the queue is empty; closed for senders once the receiver is gone.
class WriterChannel {
 public:
  enum class Send { Sent, Full, Closed, TimedOut };
  enum class Receive { Message, TimedOut, Closed };

  explicit WriterChannel(std::size_t capacity) : capacity_(capacity) {}

  Send try_send(WriterMessage& message);
  Send send_until(WriterMessage& message, std::chrono::steady_clock::time_point deadline);
  Receive receive_until(WriterMessage& out, std::chrono::steady_clock::time_point deadline);
  // Appends the lines at the front of the queue to `batch` while it stays
  // within `max_bytes`; stops at the first flush request.
  void take_lines(std::string& batch, std::size_t max_bytes);

  void add_sender();
  void drop_sender();
  void drop_receiver();
  std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable not_empty_;
  std::condition_variable not_full_;
  std::deque<WriterMessage> queue_;
  std::size_t capacity_;
  std::size_t senders_ = 0;
  bool receiver_alive_ = true;
};

class WriterSender {
 public:
  explicit WriterSender(std::shared_ptr<WriterChannel> channel);
  WriterSender(const WriterSender& other);
  WriterSender& operator=(const WriterSender&) = delete;
  ~WriterSender();
  WriterChannel& channel() const noexcept { return *channel_; }

 private:
  std::shared_ptr<WriterChannel> channel_;
};

class WriterReceiver {
 public:
  explicit WriterReceiver(std::shared_ptr<WriterChannel> channel) : channel_(std::move(channel)) {}
  WriterReceiver(WriterReceiver&&) = default;
  ~WriterReceiver();
  WriterChannel& channel() const noexcept { return *channel_; }

 private:
  std::shared_ptr<WriterChannel> channel_;
};

// ---------------------------------------------------------------- output

struct LogFile {
  std::mutex mutex;
  foundation::UniqueFd fd;
};

struct LogOutput {
  enum class Kind { None, StderrAndFile, StderrOnly };
  Kind kind = Kind::None;
  std::shared_ptr<LogFile> file;
  // Records standard error did not take since the last note of them.
  std::uint64_t stderr_missed = 0;
};

// Writes the file (when there is one) and then, without waiting, standard
// error; the records standard error does not take are counted, and noted in
// both once it takes one again (or at report_stderr_missed).
std::expected<void, LogError> write_log_output(LogOutput& output, std::string_view bytes);
// Notes the records standard error has not taken since the last note, if any.
void report_stderr_missed(LogOutput& output);
std::expected<void, LogError> flush_log_output(LogOutput& output);
// Writes straight to standard error, without waiting (the logger's own failure notices).
void write_stderr(std::string_view bytes) noexcept;

// ---------------------------------------------------------------- log files

// The live log path a location resolves to, or none (standard error only).
std::optional<std::filesystem::path> resolve_live_log_path(const LogLocation& location, std::string_view display_name);
// Whether the log folder is one the user named (JELT_LOG_DIR, a given folder
// or file) rather than the product's own folder under LOCALAPPDATA.
bool is_user_named_log_folder(const LogLocation& location);
// Why an entry of the log folder (its metadata, no link followed) is no log
// file of ours: not a regular file, another user's file, or a file with more
// than one name; none when it is one.
std::error_code odd_log_file(const struct stat& info);
// Whether the log `name` in the open folder is the live log of a running
// session, which holds a lock on it while it runs.
bool log_in_use(int folder, const std::string& name);
// LOCALAPPDATA as on Windows, else HOME/AppData/Local; empty or relative bases count as unset.
std::optional<std::filesystem::path> local_app_data();

// The live log record; none when never recorded, a none inside when recorded as absent.
std::optional<std::optional<std::filesystem::path>> recorded_log_path();

// ---------------------------------------------------------------- test hooks

// Holds the writer thread before it takes its next message while set.
void set_writer_stalled(bool stalled);
// The longest any caller waits for the writer thread (flush, shutdown).
void set_writer_wait_limit(std::chrono::milliseconds limit);
std::chrono::milliseconds writer_wait_limit();
// Lines queued on the writer channel now (0 without a writer).
std::size_t queued_lines();
bool writer_running();

}  // namespace jelt_log::detail
