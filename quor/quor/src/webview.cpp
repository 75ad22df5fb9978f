#include "quor/webview.hpp"

#include "quor/channel.hpp"

#include <utility>

#include "foundation/fatal.hpp"
#include "foundation/log.hpp"
#include "foundation/thread_id.hpp"
#include "wevel/webview.hpp"

namespace quor {

// The view's record: the back end and the run-loop reference that keeps the
// loop up for it. Weak handles on any thread may upgrade to it for a moment,
// so the last reference can go anywhere; what belongs to the owner thread (the
// back end, the loop reference) is let go there when the owning WebView lets
// go (WebView::drop), or when the last call borrowing the back end returns.
// What is left for the last reference is memory only.
struct WebViewInner {
  WebViewInner(std::unique_ptr<WebViewBackend> backend, std::shared_ptr<run_loop::RunLoop> loop)
      : owner_thread(foundation::current_thread_id().value), backend(std::move(backend)), loop(std::move(loop)) {}

  const std::uint64_t owner_thread;
  // Owner thread only, as are the fields below it.
  int borrows = 0;
  // Set when the owning WebView lets go, so work still queued finds the view
  // gone even while another thread holds the record.
  bool dropped = false;
  std::unique_ptr<WebViewBackend> backend;
  // One init reference of the owner's loop, released with the back end.
  std::shared_ptr<run_loop::RunLoop> loop;
};

std::string_view to_string(PageLoadState state) noexcept {
  switch (state) {
    case PageLoadState::NotStarted:
      return "NotStarted";
    case PageLoadState::Started:
      return "Started";
    case PageLoadState::Finished:
      return "Finished";
  }
  return {};
}

SharedPageLoadState new_page_load_state_cell() { return std::make_shared<PageLoadStateCell>(); }

namespace {

// Owner thread: tears down the back end and releases the loop reference, once
// the owning WebView has let go and no call borrows the back end.
void tear_down_if_dropped(WebViewInner& inner) noexcept {
  if (!inner.dropped || inner.borrows != 0) return;
  inner.backend.reset();
  if (std::exchange(inner.loop, nullptr)) run_loop::RunLoop::release();
}

// A borrow of the back end for one call, on the owner thread. The owning
// WebView may let go during the call; the back end goes when it returns.
class Borrow {
 public:
  explicit Borrow(std::shared_ptr<WebViewInner> inner) : inner_(std::move(inner)) {
    if (foundation::current_thread_id().value != inner_->owner_thread) {
      foundation::fatal("quor WebView used off its owner thread");
    }
    ++inner_->borrows;
  }
  ~Borrow() {
    --inner_->borrows;
    tear_down_if_dropped(*inner_);
  }
  Borrow(const Borrow&) = delete;
  Borrow& operator=(const Borrow&) = delete;
  WebViewBackend& backend() { return *inner_->backend; }

 private:
  std::shared_ptr<WebViewInner> inner_;
};

void nothing_to_clean() {}

// The run step: on the loop thread, with the view still alive.
template <typename Op, typename Gone>
void run_step(const std::weak_ptr<WebViewInner>& weak, std::string_view operation, Op& op, Gone& on_gone) {
  const auto inner = weak.lock();
  if (!inner || inner->dropped) {
    on_gone();
    return;
  }
  std::expected<void, wevel::WevelError> result;
  {
    Borrow borrow(inner);
    result = op(borrow.backend());
  }
  if (!result) JLOG_ERROR(kWebViewLogTarget, "quor WebView {} failed: {}", operation, result.error().display());
}

// Runs `op` in place on the loop thread, or posts it there. `on_gone` runs
// when the view is found closed or gone (not when the post is refused).
template <typename Op, typename Gone = decltype(&nothing_to_clean)>
std::expected<void, Error> run_or_post(const std::weak_ptr<WebViewInner>& inner, std::string_view operation, Op op,
                                       Gone on_gone = &nothing_to_clean) {
  if (inner.expired()) {
    on_gone();
    return std::unexpected(Error::webview_closed());
  }
  std::weak_ptr<WebViewInner> copy = inner;
  if (run_loop::RunLoop::is_loop_thread()) {
    run_step(copy, operation, op, on_gone);
    return {};
  }
  const bool posted = run_loop::post_to_loop_thread(
      [copy = std::move(copy), operation = std::string(operation), op = std::move(op), on_gone]() mutable {
        if (!run_loop::RunLoop::current()) return;
        run_step(copy, operation, op, on_gone);
      });
  if (!posted) return std::unexpected(Error::run_loop_not_initialized());
  return {};
}

class WevelBackend final : public WebViewBackend {
 public:
  explicit WevelBackend(std::unique_ptr<wevel::WevelWebView> view) : view_(std::move(view)) {}
  std::expected<void, wevel::WevelError> set_bounds(const wevel::ViewRect& rect) override {
    return view_->set_bounds(rect);
  }
  std::expected<void, wevel::WevelError> set_visible(bool visible) override { return view_->set_visible(visible); }
  std::expected<void, wevel::WevelError> focus_parent() override { return view_->focus_parent(); }
  std::expected<void, wevel::WevelError> evaluate_script(std::string_view script) override {
    return view_->evaluate_script(script);
  }
  std::expected<void, wevel::WevelError> set_keyboard_routing(wevel::KeyRoutingConfig config) override {
    return view_->set_keyboard_routing(std::move(config));
  }

 private:
  std::unique_ptr<wevel::WevelWebView> view_;
};

}  // namespace

std::unique_ptr<WebViewBackend> wevel_backend(std::unique_ptr<wevel::WevelWebView> view) {
  return std::make_unique<WevelBackend>(std::move(view));
}

// ---- WebView ------------------------------------------------------------------------

std::expected<WebView, Error> WebView::create(std::unique_ptr<WebViewBackend> backend, SharedPageLoadState page_load) {
  // On failure `backend` and `page_load` are released on return.
  if (!run_loop::RunLoop::is_loop_thread()) return std::unexpected(Error::run_loop_not_initialized());
  auto loop = run_loop::RunLoop::init();
  if (!loop) return std::unexpected(Error::run_loop_not_initialized());
  auto inner = std::make_shared<WebViewInner>(std::move(backend), std::move(*loop));
  return WebView(std::move(inner), std::move(page_load));
}

std::expected<WebView, Error> WebView::create(std::unique_ptr<wevel::WevelWebView> backend,
                                              SharedPageLoadState page_load) {
  return create(wevel_backend(std::move(backend)), std::move(page_load));
}

WebView& WebView::operator=(WebView&& other) noexcept {
  if (this != &other) {
    drop();
    inner_ = std::move(other.inner_);
    page_load_ = std::move(other.page_load_);
  }
  return *this;
}

WebView::~WebView() { drop(); }

void WebView::drop() noexcept {
  // Queued operations find the view gone from here on. The back end and the
  // loop reference go here, on the owner thread (or when the call borrowing
  // the back end returns), whoever else holds the record for a moment.
  if (inner_) {
    inner_->dropped = true;
    ChannelDataRegistry::global().remove_for_view(downgrade());
    tear_down_if_dropped(*inner_);
  }
  inner_.reset();
  page_load_.reset();
}

std::expected<void, Error> WebView::set_keyboard_routing(KeyboardRouting routing) {
  Borrow borrow(inner_);
  auto result = borrow.backend().set_keyboard_routing(to_key_routing_config(std::move(routing)));
  if (!result) return std::unexpected(Error::webview(result.error().display()));
  return {};
}

// ---- WeakWebView ----------------------------------------------------------------------

std::expected<void, Error> WeakWebView::set_bounds(wevel::ViewRect rect) const {
  return run_or_post(inner_, "set_bounds", [rect](WebViewBackend& backend) { return backend.set_bounds(rect); });
}

std::expected<void, Error> WeakWebView::set_visible(bool visible) const {
  return run_or_post(inner_, "set_visible",
                     [visible](WebViewBackend& backend) { return backend.set_visible(visible); });
}

std::expected<void, Error> WeakWebView::focus_parent() const {
  return run_or_post(inner_, "focus_parent", [](WebViewBackend& backend) { return backend.focus_parent(); });
}

std::expected<void, Error> WeakWebView::evaluate_script(std::string_view operation, std::string script) const {
  // The operation name is a fixed text of the caller.
  return run_or_post(inner_, operation,
                     [script = std::move(script)](WebViewBackend& backend) { return backend.evaluate_script(script); });
}

std::expected<void, Error> WeakWebView::evaluate_script_then_cleanup(std::string script, std::uint32_t data_id) const {
  return run_or_post(
      inner_, "evaluate_script",
      [script = std::move(script)](WebViewBackend& backend) { return backend.evaluate_script(script); },
      [data_id] { ChannelDataRegistry::global().remove(data_id); });
}

// ---- Keyboard routing ---------------------------------------------------------------------

std::optional<std::uint32_t> virtual_key_of(RoutingKey key) noexcept {
  using Tag = RoutingKey::Tag;
  const auto tag = static_cast<std::uint32_t>(key.tag);
  if (key.tag == Tag::Raw) return key.raw_code;
  if (tag >= static_cast<std::uint32_t>(Tag::A) && tag <= static_cast<std::uint32_t>(Tag::Z)) {
    return 65 + (tag - static_cast<std::uint32_t>(Tag::A));
  }
  switch (key.tag) {
    case Tag::Space:
      return 32;
    case Tag::Escape:
      return 27;
    case Tag::Enter:
      return 13;
    case Tag::Tab:
      return 9;
    case Tag::Backspace:
      return 8;
    case Tag::Delete:
      return 46;
    case Tag::ArrowLeft:
      return 37;
    case Tag::ArrowRight:
      return 39;
    case Tag::ArrowUp:
      return 38;
    case Tag::ArrowDown:
      return 40;
    default:
      return std::nullopt;
  }
}

std::optional<wevel::KeyBinding> key_to_virtual_key(const KeyBinding& binding) {
  const auto code = virtual_key_of(binding.key);
  if (!code) return std::nullopt;
  wevel::KeyBinding out;
  out.virtual_key = *code;
  out.shift = binding.modifiers.shift;
  out.ctrl = binding.modifiers.ctrl || binding.modifiers.primary;
  out.alt = binding.modifiers.alt;
  out.win = binding.modifiers.meta;
  out.any_modifiers = binding.modifiers.any;
  out.action = static_cast<wevel::KeyRouteAction>(binding.action);
  return out;
}

std::vector<wevel::KeyBinding> collect_key_bindings(const std::vector<KeyBinding>& bindings) {
  std::vector<wevel::KeyBinding> out;
  out.reserve(bindings.size());
  for (const auto& binding : bindings) {
    if (auto converted = key_to_virtual_key(binding)) out.push_back(*converted);
  }
  return out;
}

wevel::KeyRoutingConfig to_key_routing_config(KeyboardRouting routing) {
  wevel::KeyRoutingConfig config;
  config.text_bindings = collect_key_bindings(routing.text_keys);
  config.shortcut_bindings = collect_key_bindings(routing.shortcuts);
  config.shortcut_default = static_cast<wevel::KeyRouteAction>(routing.shortcut_default);
  config.text_default = static_cast<wevel::KeyRouteAction>(routing.text_default);
  return config;
}

}  // namespace quor
