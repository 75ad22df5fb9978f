// The owning handle of one editor's page view.
//
// Thread: created, used and dropped on the run-loop thread; only its weak
// handles travel. Owner: the GUI session. While it exists it holds one init
// reference of the run loop, so the loop cannot shut down under it. Letting
// go of it tears the back end down and releases the loop at once, here; a weak
// handle upgraded on another thread for a moment holds only memory then.
#pragma once

#include <expected>
#include <memory>

#include "quor/error.hpp"
#include "quor/keyboard_routing.hpp"
#include "quor/page_load.hpp"
#include "quor/weak_webview.hpp"
#include "run_loop/run_loop.hpp"

namespace wevel {
class WevelWebView;
}

namespace quor {

class WebView {
 public:
  // Loop thread only: joins the run loop. Off the loop thread, or when the
  // loop cannot be joined, RunLoopNotInitialized, and the back end given is
  // torn down at once.
  static std::expected<WebView, Error> create(std::unique_ptr<WebViewBackend> backend, SharedPageLoadState page_load);
  static std::expected<WebView, Error> create(std::unique_ptr<wevel::WevelWebView> backend,
                                              SharedPageLoadState page_load);

  WebView(WebView&& other) noexcept = default;
  WebView& operator=(WebView&& other) noexcept;
  ~WebView();

  WeakWebView downgrade() const { return WeakWebView(inner_); }
  const SharedPageLoadState& page_load_state() const noexcept { return page_load_; }
  // Loop thread only; does not post. A back-end failure is Error::webview.
  std::expected<void, Error> set_keyboard_routing(KeyboardRouting routing);

 private:
  WebView(std::shared_ptr<WebViewInner> inner, SharedPageLoadState page_load)
      : inner_(std::move(inner)), page_load_(std::move(page_load)) {}
  void drop() noexcept;

  std::shared_ptr<WebViewInner> inner_;
  SharedPageLoadState page_load_;
};

// The back-end face of a WevelWebView.
std::unique_ptr<WebViewBackend> wevel_backend(std::unique_ptr<wevel::WevelWebView> view);

}  // namespace quor
