// Building blocks of the file logger, shared by its sources and its tests.
#pragma once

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

#include "foundation/folder_entries.hpp"
#include "foundation/log.hpp"
#include "foundation/path_text.hpp"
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

// The open live log (opened by log_files_posix.cpp, log_files_windows.cpp).
struct LogFile {
  std::mutex mutex;  // one write at a time
  foundation::UniqueFd handle;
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
// LOCALAPPDATA as on Windows, else HOME/AppData/Local; empty or relative bases count as unset.
std::optional<std::filesystem::path> local_app_data();

// The live log record; none when never recorded, a none inside when recorded as absent.
std::optional<std::optional<std::filesystem::path>> recorded_log_path();

// ---------------------------------------------------------------- the system's side

// One source per system: log_files_posix.cpp, log_files_windows.cpp. Text
// (paths among it) is UTF-8.

// A path from its UTF-8 text, and back.
using foundation::path_from_utf8;
using foundation::utf8_of;

// What the logger reads of a log file of its own.
struct LogFileFacts {
  std::uint64_t size = 0;
  // When it was last written: seconds, then a fraction, in the system's own
  // units (for ordering only).
  std::pair<std::int64_t, std::int64_t> modified;
};

// Why a path holds no log file of ours: it could not be looked at (gone,
// not allowed), or (`odd`) what stands there is no log file of ours: not a
// regular file (a folder, a FIFO, a link: never followed), another user's
// file, or a file with more than one name (another name for a file of ours,
// made in a shared folder, would be a way to take any of our files along).
struct NoLogFile {
  std::error_code code;
  bool odd = false;
};

// The facts of the log file at `path`, no link followed.
std::expected<LogFileFacts, NoLogFile> log_file_facts(const std::filesystem::path& path);

struct LogFolderEntry {
  std::string name;
  // As log_file_facts gives them; a file this user may not read is refused too.
  std::expected<LogFileFacts, NoLogFile> facts;
};

// The entries of `folder` whose names `wanted` takes, each looked at through
// the folder as it was opened (a folder swapped meanwhile leads nowhere else).
// Fails when the folder cannot be listed (log_files.cpp).
std::expected<std::vector<LogFolderEntry>, std::error_code> list_log_folder(
    const std::filesystem::path& folder, const std::function<bool(std::string_view)>& wanted);
// The log folder, opened to be listed and its entries looked at through it.
std::expected<foundation::UniqueFd, std::error_code> open_log_folder(const std::filesystem::path& folder);
// An entry's facts, as LogFolderEntry holds them, looked at through the open
// log folder `folder`.
std::expected<LogFileFacts, NoLogFile> log_entry_facts(foundation::FileHandle folder,
                                                       const foundation::FolderEntry& entry);

// Whether the log at `path` is the live log of a running session, which
// holds it claimed while it runs (open_live_log).
bool log_in_use(const std::filesystem::path& path);

// Renames `from` to `to` unless `to` exists (in a shared folder anyone may
// make one): errc::file_exists then, nothing replaced.
std::error_code rename_log_without_replacing(const std::filesystem::path& from, const std::filesystem::path& to);

// Deletes an archived log of ours; a failure leaves it for a later session.
void remove_log_file(const std::filesystem::path& path);

// Opens the live log at `path` for appending, created private to the user
// (a wider one of ours is narrowed), and claims it for the session. Refused
// with the reason (a NoLogFile code, or the system's) when what stands there
// is no log file of ours; errc::device_or_resource_busy when another running
// session of the user holds it.
std::expected<std::shared_ptr<LogFile>, std::error_code> open_live_log(const std::filesystem::path& path);

// Creates, exclusively and private to the user, "<prefix>XXXXXX<suffix>" in
// `folder` (six random letters or digits in place of the Xs) and claims it as
// open_live_log does: a name no one can have made first. None on failure.
std::optional<std::pair<std::filesystem::path, std::shared_ptr<LogFile>>> create_private_log(
    const std::filesystem::path& folder, std::string_view prefix, std::string_view suffix);

// Appends all of `bytes` to the log; the system's error otherwise
// (log_files.cpp).
std::error_code write_log_file(LogFile& file, std::string_view bytes);

// How many leading bytes of `bytes` standard error took, without waiting:
// standard error belongs to the host, which may leave it a pipe it reads when
// it likes, a pipe nobody reads or one whose reader is gone, a terminal
// nobody reads, or nothing at all. A broken pipe never ends the process. A
// process with no standard error takes everything.
std::size_t write_standard_error(std::string_view bytes) noexcept;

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
