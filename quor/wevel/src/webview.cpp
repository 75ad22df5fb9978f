// The operations on a web view and its teardown.
#include "wevel/webview.hpp"

#include <cmath>

#include "internal.hpp"

namespace wevel {

// Applies placement, visibility, focus, scripts and key routing to a web view, and takes it apart
// at the end. The controller and the web view can be absent for a while, so state shared with the
// rest of the library keeps bounds, visibility and routing set in the meantime, while scripts are
// refused. Once they exist, calls go straight to WebView2 alongside the container window.
// Destruction closes the controller before the container window goes.
WevelWebView::WevelWebView(std::string webview_id, std::shared_ptr<WevelWebViewShared> shared, HWND parent,
                           HWND container)
    : webview_id_(std::move(webview_id)), shared_(std::move(shared)), parent_(parent), container_(container) {}

// ---- Operations -------------------------------------------------------------------------------

bool WevelWebView::is_ready() const noexcept { return shared_->controller != nullptr; }

std::expected<void, WevelError> WevelWebView::set_bounds(const ViewRect& rect) {
  // Logical values are scaled by DPI over 96 and rounded. At 144 DPI the scale is 1.5, so a
  // logical width of 101 gives 151.5 and then 152. Size and position are converted separately, so
  // one may be logical and the other physical.
  const double scale = window_dpi(container_) / 96.0;
  double width = 0, height = 0, x = 0, y = 0;
  if (const auto* logical = std::get_if<LogicalSize>(&rect.size)) {
    width = std::round(logical->width * scale);
    height = std::round(logical->height * scale);
  } else {
    const auto& physical = std::get<PhysicalSize>(rect.size);
    width = physical.width;
    height = physical.height;
  }
  if (const auto* logical = std::get_if<LogicalPosition>(&rect.position)) {
    x = std::round(logical->x * scale);
    y = std::round(logical->y * scale);
  } else {
    const auto& physical = std::get<PhysicalPosition>(rect.position);
    x = physical.x;
    y = physical.y;
  }
  return set_bounds_physical(saturate_i32(width), saturate_i32(height), saturate_i32(x), saturate_i32(y));
}

std::expected<void, WevelError> WevelWebView::set_bounds_physical(std::int32_t width, std::int32_t height,
                                                                  std::int32_t x, std::int32_t y) {
  if (ComPtr<ICoreWebView2Controller> controller = shared_->controller) {
    return apply_bounds(container_, controller.Get(), width, height, x, y);
  }
  auto guard = set_thread_dpi_awareness(container_);
  // With no controller yet, the bounds are kept in the shared state and the container is placed
  // right away. The guard above has to live through SetWindowPos, so that the coordinates are read
  // in the container's DPI awareness.
  shared_->pending_bounds = PendingBounds{true, width, height, x, y};
  if (!SetWindowPos(container_, nullptr, x, y, width, height, SWP_ASYNCWINDOWPOS | SWP_NOACTIVATE | SWP_NOZORDER)) {
    return std::unexpected(WevelError::last_error());
  }
  return {};
}

std::expected<void, WevelError> WevelWebView::set_visible(bool visible) {
  // Stored first so that the choice isn't lost while there is no controller.
  shared_->visible = visible;
  ComPtr<ICoreWebView2Controller> controller = shared_->controller;
  // The return value tells whether the window was visible before, not whether the call worked, so
  // it isn't checked.
  ShowWindow(container_, visible ? SW_SHOW : SW_HIDE);
  if (controller) return check(controller->put_IsVisible(visible));
  return {};
}

std::expected<void, WevelError> WevelWebView::focus_parent() {
  if (!parent_) return {};
  // SetFocus also returns null when no window had the focus. Clearing the last error first keeps
  // an old code from being taken for a failure of this call.
  SetLastError(ERROR_SUCCESS);
  // A null previous focus is a failure only when the system says so.
  if (SetFocus(parent_) == nullptr && GetLastError() != ERROR_SUCCESS) {
    return std::unexpected(WevelError::last_error());
  }
  return {};
}

std::expected<void, WevelError> WevelWebView::evaluate_script(std::string_view script, ScriptCallback callback) {
  ComPtr<ICoreWebView2> webview = shared_->webview;
  if (!webview) return std::unexpected(WevelError::of(WevelError::Kind::NotReady));
  // The callback sits in a shared cell that the completion empties before calling it, so it runs
  // at most once. The HRESULT isn't passed on, and a null result reaches the callback as an empty
  // string.
  auto shared_callback = std::make_shared<ScriptCallback>(std::move(callback));
  auto completion =
      make_handler<ICoreWebView2ExecuteScriptCompletedHandler>([shared_callback](HRESULT, LPCWSTR result) {
        if (auto done = std::exchange(*shared_callback, nullptr)) done(result ? from_wide(result) : std::string());
        return S_OK;
      });
  return check(webview->ExecuteScript(to_wide(script).c_str(), completion.Get()));
}

std::expected<void, WevelError> WevelWebView::set_keyboard_routing(KeyRoutingConfig config) {
  *shared_->key_routing = std::move(config);
  // Installed once, and only when the web view exists. Before that the configuration is just
  // stored. Later calls need no new subclass, because the windows hold the same configuration
  // object that was overwritten above.
  if (shared_->webview && !shared_->routing_installed) {
    install_key_routing(parent_, container_, shared_->key_routing);
    shared_->routing_installed = true;
  }
  return {};
}

// ---- Teardown ---------------------------------------------------------------------------------

WevelWebView::~WevelWebView() {
  auto& shared = *shared_;
  shared.alive = false;
  shared.webview.Reset();
  shared.environment.Reset();
  shared.drop_targets.reset();
  // The shared field is emptied before Close, so code that runs during closing finds no controller
  // to use.
  ComPtr<ICoreWebView2Controller> controller = std::exchange(shared.controller, nullptr);
  if (controller) controller->Close();
  controller.Reset();
  // Windows lets only the thread that created a window destroy it, so the destructor belongs on
  // that thread. The resulting WM_NCDESTROY makes the subclasses free their records and the tasks
  // that haven't run.
  DestroyWindow(container_);
  container_class().release();
}

std::expected<std::string, WevelError> wevel_webview2_runtime_version() {
  LPWSTR version = nullptr;
  // The null folder asks for the runtime installed on the system rather than one shipped in a
  // given directory.
  FOUNDATION_TRY(check(GetAvailableCoreWebView2BrowserVersionString(nullptr, &version)));
  return take_co_task_string(version);
}

}  // namespace wevel
