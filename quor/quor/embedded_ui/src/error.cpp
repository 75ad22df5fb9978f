/*
 * Turns an error's kind into display text, with the stored detail appended where the kind carries
 * one.
 */
#include "quor/error.hpp"

namespace quor {

std::string Error::to_string() const {
  switch (kind_) {
    case Kind::WebView:
      return "WebView error: " + detail_;
    case Kind::WebViewClosed:
      return "WebView is closed";
    case Kind::RunLoopNotInitialized:
      return "RunLoop is not initialized on the current thread";
    case Kind::Io:
      return "IO error: " + detail_;
    case Kind::PathNotFound:
      return "Path not found: " + detail_;
  }
  // A kind_ that matches no case gives an empty string.
  return {};
}

}  // namespace quor
