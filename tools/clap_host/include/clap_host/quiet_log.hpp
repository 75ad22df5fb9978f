// Keeps a plug-in's chatter off the command line. The plug-in writes every log
// record to standard error as well as to its log file; while a QuietLog
// lives, standard error is a pipe whose lines a filter process passes on to
// the real standard error, except the plug-in's records below WARN (INFO,
// DEBUG, TRACE) and the lines that continue them. Everything else passes in
// order: log records (WARN, ERROR) as they are, and every other line with the
// host's prefix "clap_host: " (the host's own messages have it already), so
// that a script running many hosts can tell whose each line is. The filter is a
// process of its own so that nothing written before the host dies (an abort,
// an uncaught exception, a sanitizer report, a crashing plug-in) is lost: it
// drains the pipe after the host is gone, and on an abort or a crash signal
// the host waits for it before it ends. The log file is not touched.
#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include "foundation/log.hpp"

namespace clap_host_tool {

// Thread: made and dropped on the main thread, before any other thread
// starts (it forks). One at a time. Ownership: main() holds it around the
// whole command.
class QuietLog {
 public:
  // Null when standard error cannot be redirected; it then stays as it is.
  static std::unique_ptr<QuietLog> install();
  // Restores standard error after the filter passed on every line written before.
  ~QuietLog();
  QuietLog(const QuietLog&) = delete;
  QuietLog& operator=(const QuietLog&) = delete;

  // The real standard error, for output that must not wait for a whole line.
  int real_stderr() const { return real_stderr_; }

 private:
  explicit QuietLog(int real_stderr);
  // The filter process's loop: lines from `read_end` to `real_stderr` until a
  // byte or the end arrives at `stop_read`.
  static void copy_lines(int real_stderr, int read_end, int stop_read);

  int real_stderr_ = -1;
};

// A log record line of a level below WARN ("[<time> INFO  <target>] ...").
bool is_quiet_record(std::string_view line);
// The level of a log record's first line; none for another line.
std::optional<foundation::log::Level> record_level(std::string_view line);

}  // namespace clap_host_tool
