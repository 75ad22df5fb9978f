// The error of the web-view command framework's operations and of its page
// archive reader.
#pragma once

#include <string>
#include <variant>

namespace quor {

class Error {
 public:
  enum class Kind { WebView, WebViewClosed, RunLoopNotInitialized, Io, PathNotFound };

  static Error webview(std::string backend_text) { return Error(Kind::WebView, std::move(backend_text)); }
  static Error webview_closed() { return Error(Kind::WebViewClosed, {}); }
  static Error run_loop_not_initialized() { return Error(Kind::RunLoopNotInitialized, {}); }
  // An I/O error, with the I/O error's own text.
  static Error io(std::string text) { return Error(Kind::Io, std::move(text)); }
  static Error path_not_found(std::string path) { return Error(Kind::PathNotFound, std::move(path)); }

  Kind kind() const noexcept { return kind_; }
  const std::string& detail() const noexcept { return detail_; }
  // "WebView error: ...", "WebView is closed", ...
  std::string to_string() const;

  friend bool operator==(const Error&, const Error&) = default;

 private:
  Error(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}
  Kind kind_;
  std::string detail_;
};

}  // namespace quor
