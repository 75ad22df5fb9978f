// The description of a web view: attributes with defaults, filled by
// chaining methods and consumed by WevelWebView::create.
//
// Thread: any thread may fill a builder; it is consumed on the GUI thread.
// Owner: the caller, until WevelWebView::create takes it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "wevel/error.hpp"
#include "wevel/http.hpp"
#include "wevel/key_routing.hpp"
#include "wevel/view_rect.hpp"

struct ICoreWebView2;
struct ICoreWebView2Environment;

namespace wevel {

// Outlives every web view built with it. Only the data directory is used:
// it becomes the WebView2 user data folder.
struct WevelWebContext {
  std::optional<std::filesystem::path> data_directory;
};

struct InitializationScript {
  std::string script;
  bool for_main_frame_only = false;
};

enum class PageLoadEvent : std::uint8_t { Started = 0, Finished = 1 };
enum class WebViewTheme : std::uint8_t { Dark = 0, Light = 1, Auto = 2 };

struct ProxyConfig {
  enum class Kind : std::uint8_t { Http = 0, Socks5 = 1 };
  Kind kind = Kind::Http;
  std::string host;
  std::string port;
};

struct RgbaColor {
  std::uint8_t red = 0, green = 0, blue = 0, alpha = 0;
};

// Positions are client coordinates, in physical pixels, of the window the
// drop target is registered on.
struct DragDropEvent {
  enum class Kind : std::uint8_t { Enter, Over, Drop, Leave };
  Kind kind = Kind::Leave;
  std::vector<std::filesystem::path> paths;
  std::int32_t x = 0;
  std::int32_t y = 0;
};

struct NewWindowFeatures {
  std::optional<std::pair<double, double>> position;  // left, top
  std::optional<std::pair<double, double>> size;      // width, height
};

struct NewWindowResponse {
  enum class Kind : std::uint8_t { Allow = 0, Create = 1, Deny = 2 };
  Kind kind = Kind::Deny;
  ICoreWebView2* new_window = nullptr;  // for Create: shown in the new window (borrowed)
};

// One-shot: hands the response to the page's request; callable from any thread.
using ProtocolResponder = std::move_only_function<void(http::Response)>;
using AsyncProtocolHandler = std::function<void(std::string_view webview_id, http::Request, ProtocolResponder)>;
using SyncProtocolHandler = std::function<http::Response(std::string_view webview_id, const http::Request&)>;

using IpcHandler = std::function<void(const http::Request&)>;
using PageLoadHandler = std::function<void(PageLoadEvent, std::string_view url)>;
using NavigationHandler = std::function<bool(std::string_view url)>;  // true: allow
using TitleChangedHandler = std::function<void(std::string_view title)>;
using NewWindowHandler = std::function<NewWindowResponse(std::string_view url, const NewWindowFeatures&)>;
// May change the path; true lets the download proceed.
using DownloadStartedHandler = std::function<bool(std::string_view url, std::filesystem::path& path)>;
using DownloadCompletedHandler =
    std::function<void(std::string_view url, const std::optional<std::filesystem::path>& path, bool success)>;
using DragDropHandler = std::function<bool(const DragDropEvent&)>;
// Opens a link the page may not navigate to in the user's own browser.
using ExternalLinkLauncher = std::function<void(std::string_view url)>;
// Receives asynchronous creation failures: the diagnostic code
// "gui.webview_create_failed" and the logged text.
using CreationFailureReporter = std::function<void(std::string_view code, std::string_view message)>;

inline constexpr std::string_view kCreateFailedCode = "gui.webview_create_failed";

// Opens http, https and mailto links with the system's handler for them:
// xdg-open on Linux (never through a shell), the shell's "open" on Windows.
void open_in_system_browser(std::string_view url);

// One reference to a WebView2 environment, released with the holder.
class SharedEnvironment {
 public:
  SharedEnvironment() = default;
  explicit SharedEnvironment(ICoreWebView2Environment* environment);  // adds a reference
  SharedEnvironment(SharedEnvironment&& other) noexcept : environment_(std::exchange(other.environment_, nullptr)) {}
  SharedEnvironment& operator=(SharedEnvironment&& other) noexcept {
    if (this != &other) {
      reset();
      environment_ = std::exchange(other.environment_, nullptr);
    }
    return *this;
  }
  ~SharedEnvironment() { reset(); }
  void reset();
  ICoreWebView2Environment* get() const noexcept { return environment_; }

 private:
  ICoreWebView2Environment* environment_ = nullptr;
};

struct WebViewAttributes {
  std::optional<std::string> webview_id;
  const WevelWebContext* web_context = nullptr;
  std::optional<std::string> url;
  std::optional<http::HeaderMap> request_headers;
  std::optional<std::string> html;
  // Where else the frontend is served from (a URL frontend first shown
  // through its fallback page): pages of these origins are the frontend too.
  std::vector<std::string> frontend_urls;
  std::vector<InitializationScript> initialization_scripts;
  std::map<std::string, AsyncProtocolHandler> custom_protocols;
  IpcHandler ipc_handler;
  PageLoadHandler on_page_load_handler;
  NavigationHandler navigation_handler;
  TitleChangedHandler title_changed_handler;
  NewWindowHandler new_window_handler;
  // Downloads are refused unless a caller installs its own handler.
  DownloadStartedHandler download_started_handler = [](std::string_view, std::filesystem::path&) { return false; };
  std::shared_ptr<DownloadCompletedHandler> download_completed_handler;
  DragDropHandler drag_drop_handler;
  ExternalLinkLauncher external_link_launcher = open_in_system_browser;
  CreationFailureReporter creation_failure_reporter;
  std::optional<std::string> user_agent;
  std::optional<ProxyConfig> proxy;
  std::optional<ViewRect> bounds = ViewRect{};
  bool visible = true;
  bool transparent = false;
  std::optional<RgbaColor> background_color;
  bool focused = true;
  bool autoplay = true;
  bool devtools = false;
  bool zoom_enabled = false;
  bool swipe_navigation = false;
  bool private_mode = false;
  bool script_disabled = false;
  bool autofill = true;
  bool clipboard_read = false;
  std::optional<std::string> browser_arguments;
  bool browser_accelerator_keys = true;
  bool https_custom_schemes = false;
  std::uint8_t scroll_bar_style = 0;
  bool browser_extensions = false;
  std::optional<std::filesystem::path> extensions_folder;
  bool default_context_menus = true;
  std::optional<WebViewTheme> theme;

  // Skips environment creation when set (holds one reference).
  SharedEnvironment shared_environment;
};

class WevelWebViewBuilder {
 public:
  explicit WevelWebViewBuilder(const WevelWebContext& context);
  static WevelWebViewBuilder create(const WevelWebContext& context) { return WevelWebViewBuilder(context); }

  WevelWebViewBuilder with_ipc_handler(IpcHandler handler) &&;
  WevelWebViewBuilder with_on_page_load_handler(PageLoadHandler handler) &&;
  // An empty text adds nothing.
  WevelWebViewBuilder with_initialization_script(std::string_view script, bool for_main_frame_only) &&;
  WevelWebViewBuilder with_asynchronous_custom_protocol(std::string scheme, AsyncProtocolHandler handler) &&;
  // Wrapped so that the response reaches the responder before the handler returns.
  WevelWebViewBuilder with_custom_protocol(std::string scheme, SyncProtocolHandler handler) &&;
  WevelWebViewBuilder with_url(std::string url) &&;
  WevelWebViewBuilder with_html(std::string html) &&;
  WevelWebViewBuilder with_creation_failure_reporter(CreationFailureReporter reporter) &&;
  WevelWebViewBuilder with_external_link_launcher(ExternalLinkLauncher launcher) &&;

  // Plain access for the attributes that have no chaining method.
  WebViewAttributes& attributes() noexcept { return attributes_; }
  const WebViewAttributes& attributes() const noexcept { return attributes_; }
  const std::optional<WevelError>& deferred_error() const noexcept { return deferred_error_; }
  std::optional<WevelError> take_deferred_error() noexcept {
    auto error = std::move(deferred_error_);
    deferred_error_.reset();
    return error;
  }

 private:
  void register_scheme(std::string scheme, AsyncProtocolHandler handler);

  WebViewAttributes attributes_;
  std::optional<WevelError> deferred_error_;
};

}  // namespace wevel
