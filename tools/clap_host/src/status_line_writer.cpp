#include "clap_host/status_line_writer.hpp"

#include <utility>

#include <fmt/format.h>

#include "clap_host/write_all.hpp"

namespace clap_host_tool {

namespace {

// Back to the start of the line, and "erase to the end of the line".
constexpr std::string_view kEraseLine = "\r\x1b[K";

}  // namespace

void StatusLineWriter::write(std::string_view text) {
  std::string out(shown_ ? kEraseLine : std::string_view());
  shown_ = false;
  out += text;
  write_all(fd_, out);
  line_start_ = text.ends_with('\n');
}

void StatusLineWriter::show(std::string status) {
  status_ = std::move(status);
  shown_ = false;
  draw();  // over the one shown, from the start of its line
}

void StatusLineWriter::draw() {
  if (status_.empty() || shown_ || !line_start_) return;
  write_all(fd_, fmt::format("\r{}\x1b[K", status_));
  shown_ = true;
}

void StatusLineWriter::clear() {
  if (shown_) write_all(fd_, kEraseLine);
  status_.clear();
  shown_ = false;
}

}  // namespace clap_host_tool
