// Shared pieces of the WebView2 host layer: the view's shared state, text
// conversion, posting work to the view's thread, DPI helpers and the steps
// that creation, serving, routing and drag and drop share.
//
// Thread: everything here runs on the view's (GUI) thread, except
// post_exec_task, which any thread may call.
#pragma once

#include <WebView2.h>
#include <commctrl.h>
#include <ole2.h>
#include <shellapi.h>
#include <shellscalingapi.h>
#include <shlwapi.h>
#include <windows.h>
#include <wrl/client.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/result.hpp"
#include "webview2_sdk/callback.hpp"
#include "wevel/builder.hpp"
#include "wevel/error.hpp"
#include "wevel/http.hpp"
#include "wevel/key_routing.hpp"
#include "win32_api/window_class.hpp"

namespace wevel {

using Microsoft::WRL::ComPtr;

inline constexpr std::string_view kLogTarget = "wevel::webview2";
inline constexpr UINT_PTR kExecMsgSubclassId = 1126;
inline constexpr UINT_PTR kKeyRoutingSubclassId = 1127;

struct PendingBounds {
  bool set = false;
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t x = 0;
  std::int32_t y = 0;
};

// Shared by the view, its creation steps and its window procedures; single
// thread, so a plain record: every user copies out the COM references it
// needs before calling into WebView2 or Win32.
struct WevelWebViewShared {
  std::optional<std::vector<ComPtr<IDropTarget>>> drop_targets;
  std::shared_ptr<KeyRoutingConfig> key_routing = std::make_shared<KeyRoutingConfig>();
  ComPtr<ICoreWebView2Controller> controller;
  ComPtr<ICoreWebView2> webview;
  ComPtr<ICoreWebView2Environment> environment;
  PendingBounds pending_bounds;
  bool alive = true;
  bool visible = true;
  bool routing_installed = false;
};

// ---- Text ------------------------------------------------------------------------

std::wstring to_wide(std::string_view utf8);
// Invalid code units become U+FFFD.
std::string from_wide(std::wstring_view wide);
// A path's text and back. On Linux a path's bytes are taken as UTF-8 whatever
// the process's locale (path::wstring() converts through the locale and,
// under "C", fails on the first non-ASCII byte of a user's folder name); on
// Windows a path is UTF-16. Absent when the path is not valid in its own
// encoding (bytes that are not UTF-8, an unpaired surrogate).
std::optional<std::string> path_to_utf8(const std::filesystem::path& path);
std::filesystem::path path_from_wide(std::wstring_view wide);
// Converts a string the platform allocated and frees it; null gives "".
std::string take_co_task_string(LPWSTR text);

// ---- Numbers ---------------------------------------------------------------------------

// Saturating conversion: NaN gives 0.
std::int32_t saturate_i32(double value) noexcept;

// ---- Running work on the view's thread ----------------------------------------------------

using ExecTask = std::move_only_function<void()>;
UINT exec_msg_id();
// Any thread. Fails with the system error when the message cannot be posted;
// the task is then dropped without running.
std::expected<void, WevelError> post_exec_task(HWND container, ExecTask task);
LRESULT exec_msg_subclass_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam, UINT_PTR id, DWORD_PTR data);
LRESULT container_window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
// The containers' class, of the module that holds this layer: registered
// while a view has its container (each view releases it once, after
// destroying its container).
win32_api::ModuleWindowClass& container_class();

// ---- DPI ----------------------------------------------------------------------------------

std::uint32_t window_dpi(HWND window);

class ThreadDpiAwarenessGuard {
 public:
  explicit ThreadDpiAwarenessGuard(DPI_AWARENESS_CONTEXT previous = nullptr) : previous_(previous) {}
  ThreadDpiAwarenessGuard(ThreadDpiAwarenessGuard&& other) noexcept
      : previous_(std::exchange(other.previous_, nullptr)) {}
  ThreadDpiAwarenessGuard& operator=(ThreadDpiAwarenessGuard&&) = delete;
  ~ThreadDpiAwarenessGuard();

 private:
  DPI_AWARENESS_CONTEXT previous_;
};
ThreadDpiAwarenessGuard set_thread_dpi_awareness(HWND window);

// Forgets the resolved system functions so the next use resolves them again
// (tests switch functions on and off).
void reset_system_functions_for_testing();

// ---- Placement -----------------------------------------------------------------------------

std::expected<void, WevelError> apply_bounds(HWND container, ICoreWebView2Controller* controller, std::int32_t width,
                                             std::int32_t height, std::int32_t x, std::int32_t y);

// ---- Custom protocols -----------------------------------------------------------------------

// Replaces a leading "<scheme>://" by "<prefix>://<scheme>." and nothing else.
std::string to_webview2_protocol_url(std::string_view url, std::string_view prefix, std::string_view scheme);
// Replaces a leading "<prefix>://<scheme>." by "<scheme>://" and nothing else.
std::string from_webview2_protocol_url(std::string_view url, std::string_view prefix, std::string_view scheme);
std::string header_text(const http::HeaderMap& headers);
std::expected<void, WevelError> register_custom_protocols(ICoreWebView2* webview, ICoreWebView2Environment* environment,
                                                          HWND container, std::string webview_id,
                                                          std::string scheme_prefix,
                                                          std::map<std::string, AsyncProtocolHandler>& protocols);
std::expected<void, WevelError> navigate_with_headers(ICoreWebView2* webview, ICoreWebView2Environment* environment,
                                                      std::string_view uri, const http::HeaderMap& headers);

// ---- Keyboard routing ------------------------------------------------------------------------

bool is_text_key(UINT message, std::uint32_t virtual_key, bool ctrl, bool alt) noexcept;
struct Modifiers {
  bool shift = false, ctrl = false, alt = false, win = false;
};
KeyRouteAction choose_key_action(const KeyRoutingConfig& config, bool text_key, std::uint32_t virtual_key,
                                 Modifiers modifiers) noexcept;
void install_key_routing(HWND host, HWND window, const std::shared_ptr<KeyRoutingConfig>& config);

// ---- Drag and drop ----------------------------------------------------------------------------

std::vector<ComPtr<IDropTarget>> install_drag_drop(ICoreWebView2Controller* controller, HWND container,
                                                   const std::shared_ptr<DragDropHandler>& handler);

// ---- Page event handlers ------------------------------------------------------------------------

// Where the page may navigate (the frontend and the custom schemes' hosts),
// and the one place page messages are taken from: the frontend's own origin.
struct PageOrigins {
  std::vector<std::string> prefixes;           // "http://quor-plugin." and the like
  std::vector<std::string> origins;            // the frontend's exact origins ("http://localhost:5173")
  std::vector<std::string> frontend_prefixes;  // an HTML frontend's data URL
  bool allows(std::string_view url) const;
  bool is_frontend(std::string_view url) const;
};
std::string origin_of(std::string_view url);

struct EventHandlerSetup {
  ICoreWebView2* webview;
  HWND container;
  WebViewAttributes& attributes;
  const PageOrigins& origins;
};
std::expected<void, WevelError> register_close_requested(const EventHandlerSetup& setup);
std::expected<void, WevelError> register_page_handlers(const EventHandlerSetup& setup);
std::expected<void, WevelError> register_download_handler(const EventHandlerSetup& setup);
std::expected<void, WevelError> register_web_message_handler(const EventHandlerSetup& setup);
std::expected<void, WevelError> register_permission_handler(const EventHandlerSetup& setup);

// WebView2 calls its handlers from inside its own code: nothing may unwind
// into it. A handler that throws is logged and answers E_UNEXPECTED.
void log_handler_exception(std::string_view what) noexcept;

template <typename Interface, typename F>
ComPtr<Interface> make_handler(F function) {
  return webview2_sdk::callback<Interface>([function = std::move(function)](auto... args) mutable -> HRESULT {
    try {
      return function(args...);
    } catch (const std::exception& error) {
      log_handler_exception(error.what());
    } catch (...) {
      log_handler_exception("unknown exception");
    }
    return E_UNEXPECTED;
  });
}

inline std::expected<void, WevelError> check(HRESULT hr) {
  if (FAILED(hr)) return std::unexpected(WevelError::webview2(hr));
  return {};
}

}  // namespace wevel
