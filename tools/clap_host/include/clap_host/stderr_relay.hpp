// Standard error relayed through a process of its own, which keeps a
// plug-in's chatter off the command line. The plug-in writes every log
// record to standard error as well as to its log file; while a StderrRelay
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
//
// The filter writes every line through a StatusLineWriter, the one writer of
// a terminal that shows a status line (a render's progress): the status is
// erased before a line of anyone's and drawn again after, so that every line
// is whole on a line of its own and the status stays below them; a host that
// ends without clearing it leaves it erased. Where no record is to be kept
// quiet (--verbose, a JELT_LOG filter of the user's) a render on a terminal
// gets a filter that passes every line as it is, for its status line.
#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include "foundation/log.hpp"

namespace clap_host_tool {

// Thread: made and dropped on the main thread, before any other thread
// starts (it forks). One at a time. Ownership: main() holds it around the
// whole command.
class StderrRelay {
 public:
  // What the filter passes on: Quiet leaves out the records below WARN and
  // prefixes the lines that are no records; All passes every line as it is.
  enum class Lines { Quiet, All };

  // Null when standard error cannot be redirected; it then stays as it is.
  static std::unique_ptr<StderrRelay> install(Lines lines = Lines::Quiet);
  // Restores standard error after the filter passed on every line written before.
  ~StderrRelay();
  StderrRelay(const StderrRelay&) = delete;
  StderrRelay& operator=(const StderrRelay&) = delete;

  // The real standard error, for output that must not wait for a whole line.
  int real_stderr() const { return real_stderr_; }

  // Shows `status`, one line of text, on the real standard error (a
  // terminal) below the lines passed on, in place of the status shown before.
  // Thread: the thread that installed the filter.
  void show_status(std::string_view status);
  // Returns once the lines written to standard error before are passed on and
  // the status line is erased: what is written to real_stderr() next starts
  // on a clean line. Thread: as show_status.
  void clear_status();

 private:
  StderrRelay(int real_stderr, int control);
  // The filter process's loop: lines from `read_end` to `real_stderr`, and the
  // host's requests from `control`, until a stop byte or the end arrives there.
  static void copy_lines(int real_stderr, int read_end, int control, Lines lines);

  int real_stderr_ = -1;
  int control_ = -1;  // the host's end of the socket to the filter
};

// A log record line of a level below WARN ("[<time> INFO  <target>] ...").
bool is_quiet_record(std::string_view line);
// The level of a log record's first line; none for another line.
std::optional<foundation::log::Level> record_level(std::string_view line);

}  // namespace clap_host_tool
