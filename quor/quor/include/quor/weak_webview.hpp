// The weak, thread-safe handle of the editor's page view, and the back-end
// face the handle drives.
//
// A WeakWebView may be copied to and used from any thread and never keeps the
// view alive: off the loop thread it is only checked and copied, never
// upgraded (and a view whose record another thread does hold last was
// already torn down on the loop thread when its WebView let go). On the loop thread an operation runs at
// once; elsewhere it is posted to the loop and runs later; the caller never
// waits. Back-end failures
// are logged ("quor WebView <op> failed: <error>") and not returned: the
// caller learns only WebViewClosed or RunLoopNotInitialized.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "quor/error.hpp"
#include "wevel/error.hpp"
#include "wevel/key_routing.hpp"
#include "wevel/view_rect.hpp"

namespace quor {

inline constexpr std::string_view kWebViewLogTarget = "quor::webview";

// What the proxy needs of the back-end view. Loop (owner) thread only.
class WebViewBackend {
 public:
  virtual ~WebViewBackend() = default;
  virtual std::expected<void, wevel::WevelError> set_bounds(const wevel::ViewRect& rect) = 0;
  virtual std::expected<void, wevel::WevelError> set_visible(bool visible) = 0;
  virtual std::expected<void, wevel::WevelError> focus_parent() = 0;
  virtual std::expected<void, wevel::WevelError> evaluate_script(std::string_view script) = 0;
  virtual std::expected<void, wevel::WevelError> set_keyboard_routing(wevel::KeyRoutingConfig config) = 0;
};

struct WebViewInner;

class WeakWebView {
 public:
  WeakWebView() = default;  // closed
  explicit WeakWebView(std::weak_ptr<WebViewInner> inner) : inner_(std::move(inner)) {}

  bool is_closed() const noexcept { return inner_.expired(); }
  // True when both refer to the same view record.
  bool same_view(const WeakWebView& other) const noexcept {
    return !inner_.owner_before(other.inner_) && !other.inner_.owner_before(inner_);
  }

  std::expected<void, Error> set_bounds(wevel::ViewRect rect) const;
  std::expected<void, Error> set_visible(bool visible) const;
  std::expected<void, Error> focus_parent() const;
  // `operation` names the call in the failure log line ("evaluate_script").
  std::expected<void, Error> evaluate_script(std::string_view operation, std::string script) const;
  // As evaluate_script, for a bulk-data fetch script: the data id's parked
  // payload is removed when the view turns out to be closed or gone.
  std::expected<void, Error> evaluate_script_then_cleanup(std::string script, std::uint32_t data_id) const;

  const std::weak_ptr<WebViewInner>& inner() const noexcept { return inner_; }

 private:
  std::weak_ptr<WebViewInner> inner_;
};

}  // namespace quor
