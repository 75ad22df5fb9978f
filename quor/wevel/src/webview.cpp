#include "wevel/webview.hpp"

namespace wevel {

struct WevelWebViewShared {};

std::expected<std::unique_ptr<WevelWebView>, WevelError> WevelWebView::create(WevelWebViewBuilder builder,
                                                                              ParentWindow parent) {
  if (auto error = builder.take_deferred_error()) return std::unexpected(std::move(*error));
  return std::unexpected(WevelError::of(WevelError::Kind::UnsupportedWindowHandle));
}

WevelWebView::WevelWebView(std::string webview_id, std::shared_ptr<WevelWebViewShared> shared, HWND parent,
                           HWND container)
    : webview_id_(std::move(webview_id)), shared_(std::move(shared)), parent_(parent), container_(container) {}
WevelWebView::~WevelWebView() = default;
std::expected<void, WevelError> WevelWebView::set_bounds(const ViewRect&) { return {}; }
std::expected<void, WevelError> WevelWebView::set_visible(bool) { return {}; }
std::expected<void, WevelError> WevelWebView::focus_parent() { return {}; }
std::expected<void, WevelError> WevelWebView::evaluate_script(std::string_view, ScriptCallback) {
  return std::unexpected(WevelError::of(WevelError::Kind::NotReady));
}
std::expected<void, WevelError> WevelWebView::set_keyboard_routing(KeyRoutingConfig) { return {}; }
bool WevelWebView::is_ready() const noexcept { return false; }
std::expected<std::string, WevelError> wevel_webview2_runtime_version() {
  return std::unexpected(WevelError::webview2(-2147467259));
}

}  // namespace wevel
