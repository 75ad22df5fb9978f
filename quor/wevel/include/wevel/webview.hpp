// A WebView2 controller hosted in a container child window of the host's
// window.
//
// Thread: created, used and destroyed on the GUI thread only (the thread
// whose message loop delivers WebView2's completions); nothing here is safe
// to call from another thread. Owner: the framework's web-view handle;
// destroying the object is the view's teardown.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "wevel/builder.hpp"
#include "wevel/error.hpp"
#include "wevel/key_routing.hpp"
#include "wevel/view_rect.hpp"

struct HWND__;
typedef HWND__* HWND;

namespace wevel {

// The host's window handle record; only the Win32 kind is accepted.
struct ParentWindow {
  enum class Kind : std::uint8_t { Unavailable, Win32, AppKit, Xlib, Wayland };
  Kind kind = Kind::Unavailable;
  HWND hwnd = nullptr;

  static ParentWindow win32(HWND hwnd) { return {Kind::Win32, hwnd}; }
};

struct WevelWebViewShared;

using ScriptCallback = std::move_only_function<void(std::string result_json)>;

class WevelWebView {
 public:
  // Creates the container window and starts the asynchronous WebView2
  // set-up; returns before any of it completes.
  static std::expected<std::unique_ptr<WevelWebView>, WevelError> create(WevelWebViewBuilder builder,
                                                                         ParentWindow parent);
  ~WevelWebView();  // teardown: closes the controller, destroys the container
  WevelWebView(const WevelWebView&) = delete;
  WevelWebView& operator=(const WevelWebView&) = delete;

  std::expected<void, WevelError> set_bounds(const ViewRect& rect);
  std::expected<void, WevelError> set_visible(bool visible);
  std::expected<void, WevelError> focus_parent();
  // Before the page exists the script does not run: NotReady, callback dropped.
  std::expected<void, WevelError> evaluate_script(std::string_view script, ScriptCallback callback = nullptr);
  std::expected<void, WevelError> set_keyboard_routing(KeyRoutingConfig config);

  const std::string& webview_id() const noexcept { return webview_id_; }
  HWND parent() const noexcept { return parent_; }
  HWND container() const noexcept { return container_; }
  // True once set-up has stored the controller.
  bool is_ready() const noexcept;

 private:
  WevelWebView(std::string webview_id, std::shared_ptr<WevelWebViewShared> shared, HWND parent, HWND container);
  std::expected<void, WevelError> set_bounds_physical(std::int32_t width, std::int32_t height, std::int32_t x,
                                                      std::int32_t y);

  std::string webview_id_;
  std::shared_ptr<WevelWebViewShared> shared_;
  HWND parent_ = nullptr;
  HWND container_ = nullptr;
};

// The installed WebView2 runtime's version.
std::expected<std::string, WevelError> wevel_webview2_runtime_version();

}  // namespace wevel
