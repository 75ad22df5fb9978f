// The one writer of a terminal that shows a status line (a render's
// progress) below the lines passed on: every line goes through it, so that
// each is whole on a line of its own and the status stays below them.
#pragma once

#include <string>
#include <string_view>

namespace clap_host_tool {

// Thread: one thread at a time (the standard-error relay's loop). Ownership:
// the caller's; the descriptor stays the caller's.
class StatusLineWriter {
 public:
  explicit StatusLineWriter(int fd) : fd_(fd) {}

  // Whether the next byte written starts a line.
  bool at_line_start() const { return line_start_; }
  // Writes `text` (a line, or a piece of one) in one write, the status line
  // erased before it.
  void write(std::string_view text);
  // Shows `status` (one line) in place of the status shown before.
  void show(std::string status);
  // Draws the status below the last whole line written, where it is not shown.
  void draw();
  // Erases the status shown, and shows none from now on.
  void clear();

 private:
  int fd_;
  bool line_start_ = true;
  std::string status_;  // empty: none
  bool shown_ = false;
};

}  // namespace clap_host_tool
