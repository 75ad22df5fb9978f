// Test sink: while a LogCapture is alive, every record the facade dispatches
// is also copied into it, whatever logger is registered.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "foundation/log.hpp"

namespace foundation::log {

struct CapturedRecord {
  Level level;
  std::string target;
  std::string message;
};

class LogCapture {
 public:
  // Admits records up to `level` for the capture's lifetime, whatever the
  // logger's own maximum is.
  explicit LogCapture(Level level = Level::Trace);
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<CapturedRecord> records() const;
  // True when some record's message equals `message` exactly.
  bool contains(std::string_view message) const;
  // True when some record's message contains `fragment`.
  bool contains_fragment(std::string_view fragment) const;
  void clear();

  void push(const Record& record);

 private:
  mutable std::mutex mutex_;
  std::vector<CapturedRecord> records_;
};

}  // namespace foundation::log
