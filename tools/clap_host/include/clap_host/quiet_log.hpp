// Keeps a plug-in's chatter off the command line. The plug-in writes every log
// record to standard error as well as to its log file; while a QuietLog
// lives, standard error is a pipe whose lines a thread passes on to the real
// standard error, except the plug-in's records below WARN (INFO, DEBUG, TRACE)
// and the lines that continue them. Everything else, the host's own messages
// included, passes unchanged and in order. The log file is not touched.
#pragma once

#include <memory>
#include <string_view>
#include <thread>

namespace clap_host_tool {

// Thread: made and dropped on the main thread; its own thread only copies
// lines. Ownership: main() holds it around the whole command.
class QuietLog {
 public:
  // Null when standard error cannot be redirected; it then stays as it is.
  static std::unique_ptr<QuietLog> install();
  // Restores standard error after passing on every line written before.
  ~QuietLog();
  QuietLog(const QuietLog&) = delete;
  QuietLog& operator=(const QuietLog&) = delete;

  // The real standard error, for output that must not wait for a whole line.
  int real_stderr() const { return real_stderr_; }

 private:
  QuietLog(int real_stderr, int read_end, int stop_write);
  void copy_lines();

  int real_stderr_ = -1;
  int read_end_ = -1;   // the pipe standard error writes into
  int stop_read_ = -1;  // a byte here asks the thread to finish
  int stop_write_ = -1;
  std::thread thread_;
};

// A log record line of a level below WARN ("[<time> INFO  <target>] ...").
bool is_quiet_record(std::string_view line);

}  // namespace clap_host_tool
