// WevelWebView::create: the container window, then the asynchronous WebView2
// set-up (environment, controller through the per-thread gate, set-up, script
// registration), each step a completion delivered by the thread's message loop.
#include <fmt/format.h>

#include <cmath>
#include <deque>
#include <filesystem>
#include <limits>

#include <WebView2EnvironmentOptions.h>
#include "foundation/log.hpp"
#include "internal.hpp"
#include "wevel/webview.hpp"

namespace wevel {
namespace {

// Gives pages window.ipc.postMessage as a thin forwarder to WebView2's own message channel, which
// register_web_message_handler listens to in configure. The property isn't writable and its object
// is frozen, so a page script can't replace the function by plain assignment.
constexpr std::string_view kIpcBridgeScript =
    "Object.defineProperty(window, 'ipc', { value: Object.freeze({ postMessage: s=> "
    "window.chrome.webview.postMessage(s) }) });";

// ---- The per-thread controller creation gate -----------------------------------------

// At most one controller creation is outstanding per thread; later ones wait
// here, first in first out.
struct CreationGate {
  // Stays true while the turn passes from one queued step to the next; it falls back to false only
  // when a release finds the queue empty.
  bool busy = false;
  // The steps are move-only because each one owns its CreationState through a unique_ptr.
  std::deque<std::move_only_function<void()>> queue;
};

// The gate is thread-local, so it needs no lock, but a step has to be released on the same thread
// that passed it in.
CreationGate& creation_gate() {
  thread_local CreationGate gate;
  return gate;
}

// Runs the step at once when the gate is free, inside the caller's own call, or queues it
// otherwise. Whoever gets a turn owes exactly one gate_release on every way out; a missed one
// would leave all later creations on this thread waiting.
void gate_pass(std::move_only_function<void()> step) {
  auto& gate = creation_gate();
  if (gate.busy) {
    gate.queue.push_back(std::move(step));
    return;
  }
  gate.busy = true;
  step();
}

void gate_release() {
  auto& gate = creation_gate();
  if (gate.queue.empty()) {
    gate.busy = false;
    return;
  }
  // The step is moved out and popped before it runs, because it may itself call gate_release and
  // change the queue. With A running and B and C queued, A's release starts B while busy stays
  // true; if B fails at once, its release starts C from within that call.
  auto next = std::move(gate.queue.front());
  gate.queue.pop_front();
  next();
}

// ---- The state each completion step hands to the next ------------------------------------

struct OptionsBackground {
  // Tells "no colour asked for" from a colour whose four channels are all zero, which is what a
  // transparent view uses.
  bool set = false;
  COREWEBVIEW2_COLOR color{};
};

// Exactly one kind is chosen by first_navigation. The text holds a URL for the two URL kinds and
// the document itself for Html; the headers matter only for UrlWithHeaders.
enum class NavigationKind { None, Url, UrlWithHeaders, Html };
struct PageNavigation {
  NavigationKind kind = NavigationKind::None;
  std::string text;
  http::HeaderMap headers;
};

// Everything the set-up needs after create has returned. It has a single owner at a time, moved
// from one completion handler to the next, so dropping a handler frees it. The view holds the same
// shared part, and each later step checks its alive flag to see whether the view still exists.
struct CreationState {
  std::optional<std::wstring> user_data_folder;
  WebViewAttributes attributes;
  std::string webview_id;
  std::shared_ptr<WevelWebViewShared> shared;
  HWND parent = nullptr;
  HWND container = nullptr;
  std::shared_ptr<DragDropHandler> drag_drop_handler;
  OptionsBackground options_background;
  ComPtr<ICoreWebView2Environment> environment;
};
using State = std::unique_ptr<CreationState>;

// A view already torn down has nobody left to tell: its failures are only logged.
void report_failure(const CreationState& state, const std::string& message) {
  JLOG_ERROR(kLogTarget, "{}", message);
  if (state.shared->alive && state.attributes.creation_failure_reporter) {
    state.attributes.creation_failure_reporter(kCreateFailedCode, message);
  }
}

void report_async_failure(const CreationState& state, std::string_view stage, HRESULT hr) {
  report_failure(state,
                 fmt::format("WebView2 async {} creation failed: {}", stage, PlatformError::from_hresult(hr).debug()));
}

// ntdll's RtlGetVersion tells the true version (GetVersionEx answers what
// the program's manifest claims); no user-mode header declares it.
bool is_windows_7() {
  using RtlGetVersionFn = LONG(WINAPI*)(RTL_OSVERSIONINFOW*);
  // The function is looked up at run time, and a failed lookup counts as "not Windows 7". Windows
  // 7 reports version 6.1, so both numbers have to match; 6.2, for example, is already Windows 8.
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  FARPROC found = ntdll ? GetProcAddress(ntdll, "RtlGetVersion") : nullptr;
  if (!found) return false;
  const auto get_version = reinterpret_cast<RtlGetVersionFn>(reinterpret_cast<void (*)()>(found));
  RTL_OSVERSIONINFOW version{};
  // The size field has to be filled in before the call, since Windows uses it to tell which
  // version of the structure it was given.
  version.dwOSVersionInfoSize = sizeof version;
  return get_version(&version) == 0 && version.dwMajorVersion == 6 && version.dwMinorVersion == 1;
}

// Turns the user's display language into a locale name for the browser's own language setting.
// Neutral names without a region, such as "de", are allowed. A failed conversion gives an empty
// string rather than an error.
std::wstring user_locale_name() {
  wchar_t buffer[32] = {};
  if (LCIDToLocaleName(GetUserDefaultUILanguage(), buffer, 32, LOCALE_ALLOW_NEUTRAL_NAMES) == 0) return {};
  return buffer;
}

std::string browser_arguments(const WebViewAttributes& attributes) {
  // Arguments given by the host replace the whole default line, so the autoplay and proxy settings
  // below then have no effect and the host has to include them itself.
  if (attributes.browser_arguments) return *attributes.browser_arguments;
  std::string arguments = "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection";
  if (attributes.autoplay) arguments += " --autoplay-policy=no-user-gesture-required";
  if (attributes.proxy) {
    arguments +=
        attributes.proxy->kind == ProxyConfig::Kind::Http ? " --proxy-server=http://" : " --proxy-server=socks5://";
    arguments += attributes.proxy->host + ":" + attributes.proxy->port;
  }
  return arguments;
}

std::string scheme_prefix(const WebViewAttributes& attributes) {
  return attributes.https_custom_schemes ? "https" : "http";
}

// Picks what the view loads first: a URL wins over HTML when both are set, and with neither
// nothing is loaded. The result also feeds page_origins, so the address used there is the
// converted one that is really navigated to.
PageNavigation first_navigation(const WebViewAttributes& attributes) {
  if (attributes.url) {
    std::string url = *attributes.url;
    if (auto split = url.find("://"); split != std::string::npos) {
      const std::string scheme = url.substr(0, split);
      if (attributes.custom_protocols.contains(scheme)) {
        url = to_webview2_protocol_url(url, scheme_prefix(attributes), scheme);
      }
    }
    if (attributes.request_headers)
      return {NavigationKind::UrlWithHeaders, std::move(url), *attributes.request_headers};
    return {NavigationKind::Url, std::move(url), {}};
  }
  if (attributes.html) return {NavigationKind::Html, *attributes.html, {}};
  return {};
}

// The custom schemes' hosts, plus the frontend: the first URL's own origin
// (an embedded page's custom scheme in its WebView2 form), or the blank
// document an HTML frontend is loaded into.
PageOrigins page_origins(const WebViewAttributes& attributes, const PageNavigation& navigation) {
  PageOrigins origins;
  for (const auto& [scheme, handler] : attributes.custom_protocols) {
    origins.prefixes.push_back(fmt::format("{}://{}.", scheme_prefix(attributes), scheme));
  }
  if (navigation.kind == NavigationKind::Url || navigation.kind == NavigationKind::UrlWithHeaders) {
    // An address for which origin_of finds no origin adds no entry, which keeps empty strings out
    // of the list.
    if (auto origin = origin_of(navigation.text); !origin.empty()) origins.origins.push_back(origin);
  }
  for (const auto& url : attributes.frontend_urls) {
    if (auto origin = origin_of(url); !origin.empty()) origins.origins.push_back(origin);
  }
  if (navigation.kind == NavigationKind::Html) {
    // NavigateToString loads a data URL into a blank document.
    origins.frontend_prefixes.emplace_back("data:text/html");
    origins.origins.emplace_back("about:blank");
  }
  return origins;
}

std::string joined_script(const WebViewAttributes& attributes) {
  // The bridge comes first, so the initialization scripts that follow can already use window.ipc.
  std::string script(kIpcBridgeScript);
  for (const auto& entry : attributes.initialization_scripts) {
    // The line breaks end a trailing line comment and the semicolon ends an unfinished statement,
    // so one script can't run into the next.
    script += "\n;\n";
    script += entry.script;
  }
  return script;
}

// ---- Step E: controller set-up --------------------------------------------------------------

std::expected<void, WevelError> apply_theme(ICoreWebView2* webview, WebViewTheme theme) {
  ComPtr<ICoreWebView2_13> webview13;
  HRESULT hr = webview->QueryInterface(IID_PPV_ARGS(webview13.GetAddressOf()));
  // Only a missing interface is accepted as a reason to skip the theme; another failure goes back
  // to configure and ends the set-up.
  if (hr == E_NOINTERFACE) return {};  // an older runtime
  FOUNDATION_TRY(check(hr));
  ComPtr<ICoreWebView2Profile> profile;
  FOUNDATION_TRY(check(webview13->get_Profile(profile.GetAddressOf())));
  const auto scheme = theme == WebViewTheme::Auto    ? COREWEBVIEW2_PREFERRED_COLOR_SCHEME_AUTO
                      : theme == WebViewTheme::Light ? COREWEBVIEW2_PREFERRED_COLOR_SCHEME_LIGHT
                                                     : COREWEBVIEW2_PREFERRED_COLOR_SCHEME_DARK;
  return check(profile->put_PreferredColorScheme(scheme));
}

// Sets the colour shown behind the page. A transparent request takes precedence over a background
// colour, and on Windows 7 it sets nothing. With no colour chosen, the controller is left as it is
// and the newer interface isn't asked for.
std::expected<void, WevelError> apply_background(ICoreWebView2Controller* controller,
                                                 const WebViewAttributes& attributes) {
  std::optional<COREWEBVIEW2_COLOR> color;
  const bool windows_7 = is_windows_7();
  if (attributes.transparent) {
    if (!windows_7) color = COREWEBVIEW2_COLOR{0, 0, 0, 0};
  } else if (attributes.background_color) {
    const auto& c = *attributes.background_color;
    // WebView2 takes only fully transparent or fully opaque backgrounds, so alpha is pushed to one
    // end: 128 becomes 255 and 0 stays 0. On Windows 7 the result is 255 in both cases.
    color = COREWEBVIEW2_COLOR{static_cast<BYTE>(windows_7 || c.alpha != 0 ? 255 : 0), c.red, c.green, c.blue};
  }
  if (!color) return {};
  ComPtr<ICoreWebView2Controller2> controller2;
  FOUNDATION_TRY(check(controller->QueryInterface(IID_PPV_ARGS(controller2.GetAddressOf()))));
  return check(controller2->put_DefaultBackgroundColor(*color));
}

// Applies one setting that lives on a later settings interface. A runtime without that interface
// skips it and counts as success, but a setter that is present and fails still stops the set-up.
template <typename Settings, typename Call>
std::expected<void, WevelError> optional_setting(ICoreWebView2Settings* settings, Call call) {
  ComPtr<Settings> later;
  if (FAILED(settings->QueryInterface(IID_PPV_ARGS(later.GetAddressOf())))) return {};  // an older runtime
  return check(call(later.Get()));
}

// WebView2 applies changed settings from the next navigation on, so this has to run before the
// first page is loaded. The five settings on the base interface are required; the later ones go
// through optional_setting.
std::expected<void, WevelError> apply_settings(ICoreWebView2* webview, const WebViewAttributes& a) {
  ComPtr<ICoreWebView2Settings> settings;
  FOUNDATION_TRY(check(webview->get_Settings(settings.GetAddressOf())));
  FOUNDATION_TRY(check(settings->put_IsStatusBarEnabled(FALSE)));
  FOUNDATION_TRY(check(settings->put_AreDefaultContextMenusEnabled(a.default_context_menus)));
  FOUNDATION_TRY(check(settings->put_IsZoomControlEnabled(a.zoom_enabled)));
  FOUNDATION_TRY(check(settings->put_AreDevToolsEnabled(a.devtools)));
  FOUNDATION_TRY(check(settings->put_IsScriptEnabled(!a.script_disabled)));
  if (a.user_agent) {
    // The wide string is kept in a local because the lambda passes a pointer into it.
    const auto agent = to_wide(*a.user_agent);
    FOUNDATION_TRY(optional_setting<ICoreWebView2Settings2>(
        settings.Get(), [&](ICoreWebView2Settings2* s) { return s->put_UserAgent(agent.c_str()); }));
  }
  if (!a.browser_accelerator_keys) {
    FOUNDATION_TRY(optional_setting<ICoreWebView2Settings3>(
        settings.Get(), [](ICoreWebView2Settings3* s) { return s->put_AreBrowserAcceleratorKeysEnabled(FALSE); }));
  }
  FOUNDATION_TRY(optional_setting<ICoreWebView2Settings4>(
      settings.Get(), [&](ICoreWebView2Settings4* s) { return s->put_IsGeneralAutofillEnabled(a.autofill); }));
  FOUNDATION_TRY(optional_setting<ICoreWebView2Settings5>(
      settings.Get(), [&](ICoreWebView2Settings5* s) { return s->put_IsPinchZoomEnabled(a.zoom_enabled); }));
  FOUNDATION_TRY(optional_setting<ICoreWebView2Settings6>(
      settings.Get(), [&](ICoreWebView2Settings6* s) { return s->put_IsSwipeNavigationEnabled(a.swipe_navigation); }));
  FOUNDATION_TRY(optional_setting<ICoreWebView2Settings9>(
      settings.Get(), [](ICoreWebView2Settings9* s) { return s->put_IsNonClientRegionSupportEnabled(TRUE); }));
  return {};
}

// Asks the profile to add each entry of the folder as an extension. Unlike the optional settings,
// a runtime without the needed interfaces makes this fail, and with it the whole set-up.
std::expected<void, WevelError> load_extensions(ICoreWebView2* webview, const std::filesystem::path& folder) {
  ComPtr<ICoreWebView2_13> webview13;
  FOUNDATION_TRY(check(webview->QueryInterface(IID_PPV_ARGS(webview13.GetAddressOf()))));
  ComPtr<ICoreWebView2Profile> profile;
  FOUNDATION_TRY(check(webview13->get_Profile(profile.GetAddressOf())));
  ComPtr<ICoreWebView2Profile7> profile7;
  FOUNDATION_TRY(check(profile->QueryInterface(IID_PPV_ARGS(profile7.GetAddressOf()))));
  std::error_code error;
  std::filesystem::directory_iterator entries(folder, error);
  // The error code overload reports a missing or unreadable folder as a value, which becomes an io
  // error instead of an exception.
  if (error) return std::unexpected(WevelError::io(error.message()));
  for (const auto& entry : entries) {
    // The completion's result is ignored, so only a call that is refused at once counts as a
    // failure here; an extension that fails to load later goes unnoticed.
    auto ignore = make_handler<ICoreWebView2ProfileAddBrowserExtensionCompletedHandler>(
        [](HRESULT, ICoreWebView2BrowserExtension*) { return S_OK; });
    FOUNDATION_TRY(check(profile7->AddBrowserExtension(to_wide(entry.path().string()).c_str(), ignore.Get())));
  }
  return {};
}

// What configure hands on to the script registration: the view's web object and the first
// navigation, which is chosen early but started only in script_registered.
struct SetUp {
  ComPtr<ICoreWebView2> webview;
  PageNavigation navigation;
};

// Steps 4 to 12 of the set-up.
std::expected<SetUp, WevelError> configure(CreationState& state, ICoreWebView2Controller* controller) {
  auto& attributes = state.attributes;
  SetUp result;
  FOUNDATION_TRY(check(controller->get_CoreWebView2(result.webview.GetAddressOf())));
  ICoreWebView2* webview = result.webview.Get();
  if (attributes.theme) FOUNDATION_TRY(apply_theme(webview, *attributes.theme));
  FOUNDATION_TRY(apply_background(controller, attributes));
  FOUNDATION_TRY(apply_settings(webview, attributes));

  result.navigation = first_navigation(attributes);
  // The origins depend on the converted first address, so the navigation has to be worked out
  // before them.
  const PageOrigins origins = page_origins(attributes, result.navigation);
  const EventHandlerSetup handlers{webview, state.container, attributes, origins};
  FOUNDATION_TRY(register_close_requested(handlers));
  FOUNDATION_TRY(register_page_handlers(handlers));
  SetWindowSubclass(state.container, exec_msg_subclass_proc, kExecMsgSubclassId, 0);
  FOUNDATION_TRY(register_download_handler(handlers));
  FOUNDATION_TRY(register_web_message_handler(handlers));
  if (!attributes.custom_protocols.empty()) {
    FOUNDATION_TRY(register_custom_protocols(webview, state.environment.Get(), state.container, state.webview_id,
                                             scheme_prefix(attributes), attributes.custom_protocols));
  }
  FOUNDATION_TRY(register_permission_handler(handlers));

  FOUNDATION_TRY(check(controller->put_IsVisible(attributes.visible)));
  if (attributes.focused) {
    HRESULT hr = controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
    // E_INVALIDARG from the focus request is tolerated and the view simply starts without focus;
    // other failures end the set-up.
    if (FAILED(hr) && hr != E_INVALIDARG) return std::unexpected(WevelError::webview2(hr));
  }
  if (attributes.browser_extensions && attributes.extensions_folder) {
    FOUNDATION_TRY(load_extensions(webview, *attributes.extensions_folder));
  }
  return result;
}

std::expected<void, WevelError> navigate(ICoreWebView2* webview, ICoreWebView2Environment* environment,
                                         const PageNavigation& navigation) {
  switch (navigation.kind) {
    case NavigationKind::Url:
      return check(webview->Navigate(to_wide(navigation.text).c_str()));
    case NavigationKind::UrlWithHeaders:
      return navigate_with_headers(webview, environment, navigation.text, navigation.headers);
    case NavigationKind::Html:
      return check(webview->NavigateToString(to_wide(navigation.text).c_str()));
    case NavigationKind::None:
      return {};
  }
  return {};
}

// Step F: the initialization script is registered; the view becomes ready.
void script_registered(State state, ComPtr<ICoreWebView2Controller> controller, SetUp setup, HRESULT result) {
  auto& shared = *state->shared;
  if (!shared.alive) {
    // The controller hasn't been stored in the shared state yet, so no one else would close it;
    // every early exit from here back to its creation has to do so.
    controller->Close();
    return;
  }
  if (FAILED(result)) {
    report_failure(*state, fmt::format("WebView2 initialization script registration failed: {}",
                                       PlatformError::from_hresult(result).debug()));
    controller->Close();
    return;
  }
  JLOG_INFO(kLogTarget, "WebView2 initialization script registered");
  std::optional<std::vector<ComPtr<IDropTarget>>> drop_targets;
  if (state->drag_drop_handler) {
    drop_targets = install_drag_drop(controller.Get(), state->container, state->drag_drop_handler);
  }
  shared.environment = state->environment;
  shared.controller = controller;
  shared.webview = setup.webview;
  shared.drop_targets = std::move(drop_targets);
  // Bounds left waiting while no controller existed are taken and cleared in one step, so they are
  // applied only once.
  const PendingBounds pending = std::exchange(shared.pending_bounds, PendingBounds{});
  const bool visible = shared.visible;

  // The container window and the controller each have their own visibility, so both are brought to
  // the same value.
  ShowWindow(state->container, visible ? SW_SHOW : SW_HIDE);
  controller->put_IsVisible(visible);
  if (pending.set) {
    (void)apply_bounds(state->container, controller.Get(), pending.width, pending.height, pending.x, pending.y);
  }
  // A navigation that fails to start is only logged. The controller is already stored, so the view
  // stays ready and the failure reporter isn't called.
  if (auto navigated = navigate(setup.webview.Get(), state->environment.Get(), setup.navigation); !navigated) {
    JLOG_ERROR(kLogTarget, "WebView2 navigation failed: {}", navigated.error().debug());
  }
  // The view may have been torn down by a callback above.
  if (state->shared->alive && !state->shared->routing_installed) {
    // The flag keeps the routing from being installed twice for the same view.
    install_key_routing(state->parent, state->container, state->shared->key_routing);
    state->shared->routing_installed = true;
  }
}

void set_up_controller(State state, ComPtr<ICoreWebView2Controller> controller) {
  if (!state->shared->alive) {
    controller->Close();
    return;
  }
  // The copy in the attributes dates from create; the shared value is the current one, and
  // configure reads it from the attributes.
  state->attributes.visible = state->shared->visible;
  const std::string script = joined_script(state->attributes);
  auto setup = configure(*state, controller.Get());
  if (!setup) {
    report_failure(*state,
                   fmt::format("WebView2 initialization failed after controller creation: {}", setup.error().debug()));
    controller->Close();
    return;
  }
  // The set-up is moved into the handler below, so the pointer needed for the call itself is
  // copied out first.
  auto webview = setup->webview;
  // Moving the unique_ptr leaves the object where it is, so this reference stays valid while the
  // local handler owns the state. The failure branch below relies on it.
  CreationState& fields = *state;
  auto handler = make_handler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(
      [state = std::move(state), controller, setup = std::move(*setup)](HRESULT result, LPCWSTR) mutable {
        // Moving the state out leaves null behind, so a second call of the same handler does
        // nothing.
        if (state) script_registered(std::move(state), controller, std::move(setup), result);
        return S_OK;
      });
  if (HRESULT hr = webview->AddScriptToExecuteOnDocumentCreated(to_wide(script).c_str(), handler.Get()); FAILED(hr)) {
    report_failure(fields, fmt::format("WebView2 initialization script registration failed: {}",
                                       PlatformError::from_hresult(hr).debug()));
    controller->Close();
  }
}

// Step D.
void controller_created(State state, HRESULT result, ICoreWebView2Controller* controller) {
  // The turn is given up first, whatever the outcome, so a failed creation can't hold up the
  // queue. The next waiting creation is started inside this call, before this controller is set
  // up.
  gate_release();
  if (FAILED(result) || !controller) {
    // A success code with no controller is still a failure; E_POINTER then takes the place of the
    // result so that the message doesn't show a success.
    report_async_failure(*state, "controller", FAILED(result) ? result : E_POINTER);
    return;
  }
  JLOG_INFO(kLogTarget, "WebView2 controller created");
  set_up_controller(std::move(state), ComPtr<ICoreWebView2Controller>(controller));
}

std::expected<ComPtr<ICoreWebView2ControllerOptions>, HRESULT> controller_options(
    ICoreWebView2Environment10* environment, const CreationState& state) {
  ComPtr<ICoreWebView2ControllerOptions> options;
  if (HRESULT hr = environment->CreateCoreWebView2ControllerOptions(options.GetAddressOf()); FAILED(hr)) {
    return std::unexpected(hr);
  }
  // Gives the controller its background from the start; apply_background deals with the colour
  // again once the controller exists. A runtime without this options interface leaves it out
  // silently.
  if (state.options_background.set) {
    ComPtr<ICoreWebView2ControllerOptions3> options3;
    if (SUCCEEDED(options->QueryInterface(IID_PPV_ARGS(options3.GetAddressOf())))) {
      auto color = state.options_background.color;
      // The same rule as for the controller: alpha 128 is raised to 255, and only 0 stays
      // transparent.
      color.A = color.A != 0 ? 255 : 0;
      if (HRESULT hr = options3->put_DefaultBackgroundColor(color); FAILED(hr)) return std::unexpected(hr);
    }
  }
  if (HRESULT hr = options->put_IsInPrivateModeEnabled(state.attributes.private_mode); FAILED(hr)) {
    return std::unexpected(hr);
  }
  return options;
}

// Step C, run by the gate.
void controller_step(State state) {
  if (!state->shared->alive) {
    // The view may have been destroyed while this step was queued, and the next one still has to
    // get its turn.
    gate_release();
    return;
  }
  const HWND container = state->container;
  ComPtr<ICoreWebView2Environment> environment = state->environment;
  const CreationState& fields = *state;
  ComPtr<ICoreWebView2Environment10> environment10;
  // Controller options, and with them private mode, need this newer environment interface; without
  // it the plain creation call is used.
  const bool with_options = SUCCEEDED(environment->QueryInterface(IID_PPV_ARGS(environment10.GetAddressOf())));
  ComPtr<ICoreWebView2ControllerOptions> options;
  if (with_options) {
    auto created = controller_options(environment10.Get(), fields);
    if (!created) {
      gate_release();
      report_async_failure(fields, "controller options", created.error());
      return;
    }
    options = std::move(*created);
  }
  // The handler owns the state from here; keep what a failed call reports.
  auto reporter = fields.attributes.creation_failure_reporter;
  auto handler = make_handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
      [state = std::move(state)](HRESULT result, ICoreWebView2Controller* controller) mutable {
        if (state) controller_created(std::move(state), result, controller);
        return S_OK;
      });
  HRESULT hr = with_options
                   ? environment10->CreateCoreWebView2ControllerWithOptions(container, options.Get(), handler.Get())
                   : environment->CreateCoreWebView2Controller(container, handler.Get());
  if (FAILED(hr)) {
    // No completion follows a call that failed at once, so the gate is released here. The state
    // now belongs to the handler, which is why the copied reporter is used.
    gate_release();
    const auto message =
        fmt::format("WebView2 async controller creation failed: {}", PlatformError::from_hresult(hr).debug());
    JLOG_ERROR(kLogTarget, "{}", message);
    if (reporter) reporter(kCreateFailedCode, message);
  }
}

// Step B.
void environment_created(State state, HRESULT result, ICoreWebView2Environment* environment) {
  if (FAILED(result) || !environment) {
    report_async_failure(*state, "environment", FAILED(result) ? result : E_POINTER);
    return;
  }
  JLOG_INFO(kLogTarget, "WebView2 environment created");
  state->environment = environment;
  // Environments may be created side by side; only the controller step waits for the gate. The
  // lambda is mutable because it gives its state away when run.
  gate_pass([state = std::move(state)]() mutable { controller_step(std::move(state)); });
}

// ---- Container window -----------------------------------------------------------------------

struct Placement {
  int x, y, width, height;
};

Placement container_placement(const std::optional<ViewRect>& bounds, double scale) {
  // Windows treats these defaults as zero for a child window, and create calls set_bounds right
  // after in any case.
  if (!bounds) return {CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT};
  Placement placement{};
  std::visit(
      [&](const auto& position) {
        if constexpr (std::is_same_v<std::decay_t<decltype(position)>, LogicalPosition>) {
          // Logical values are scaled and then rounded: 10.5 at scale 1.5 is 15.75 and becomes 16.
          // Physical values are taken unscaled.
          placement.x = saturate_i32(std::round(position.x * scale));
          placement.y = saturate_i32(std::round(position.y * scale));
        } else {
          placement.x = position.x;
          placement.y = position.y;
        }
      },
      bounds->position);
  const auto dimension = [](double value) {
    // NaN has to be caught first because std::clamp would pass it through. Negative sizes become
    // 0, so -5 gives 0, and the upper limit is the largest 32-bit unsigned value, the most a
    // physical size can hold.
    if (std::isnan(value)) return 0;
    return saturate_i32(std::clamp(value, 0.0, 4294967295.0));
  };
  std::visit(
      [&](const auto& size) {
        if constexpr (std::is_same_v<std::decay_t<decltype(size)>, LogicalSize>) {
          placement.width = dimension(std::round(size.width * scale));
          placement.height = dimension(std::round(size.height * scale));
        } else {
          placement.width = dimension(static_cast<double>(size.width));
          placement.height = dimension(static_cast<double>(size.height));
        }
      },
      bounds->size);
  return placement;
}

// Creates the child window that WebView2 will live in. The window class is acquired first, and
// that hold is kept on success, since the class has to stay registered as long as the window
// exists.
std::expected<HWND, WevelError> create_container(HWND parent, const WebViewAttributes& attributes) {
  auto& window_class = container_class();
  const HINSTANCE module = window_class.acquire();
  if (module == nullptr) return std::unexpected(WevelError::last_error());
  HWND container = nullptr;
  // Gives the class back on every failure return. It watches the container variable, which is set
  // only after the last step that can fail.
  struct ReleaseUnlessCreated {
    win32_api::ModuleWindowClass& window_class;
    const HWND& container;
    ~ReleaseUnlessCreated() {
      if (container == nullptr) window_class.release();
    }
  } release_unless_created{window_class, container};

  // Windows counts 96 DPI as 100 percent, so 144 DPI gives a scale of 1.5.
  const double scale = window_dpi(parent) / 96.0;
  auto guard = set_thread_dpi_awareness(parent);
  const auto placement = container_placement(attributes.bounds, scale);
  // Clipping children keeps the container's own painting from drawing over the browser window
  // inside it.
  DWORD style = WS_CHILD | WS_CLIPCHILDREN;
  if (attributes.visible) style |= WS_VISIBLE;
  HWND created = CreateWindowExW(0, window_class.name().c_str(), L"", style, placement.x, placement.y, placement.width,
                                 placement.height, parent, nullptr, module, nullptr);
  if (!created) return std::unexpected(WevelError::last_error());
  // Puts the container on top of its siblings without moving, resizing or activating it.
  if (!SetWindowPos(created, HWND_TOP, 0, 0, 0, 0,
                    SWP_ASYNCWINDOWPOS | SWP_NOOWNERZORDER | SWP_NOACTIVATE | SWP_NOMOVE | SWP_NOSIZE)) {
    // The error is read before DestroyWindow, which could overwrite the thread's last error.
    auto error = WevelError::last_error();
    DestroyWindow(created);
    return std::unexpected(std::move(error));
  }
  container = created;
  return container;
}

std::expected<void, WevelError> start_environment(State state) {
  const auto& attributes = state->attributes;
  ComPtr<CoreWebView2EnvironmentOptions> options;
  // A new options object starts with one reference, and Attach takes it over without adding
  // another.
  options.Attach(new (std::nothrow) CoreWebView2EnvironmentOptions);
  if (!options) return std::unexpected(WevelError::webview2(E_OUTOFMEMORY));
  FOUNDATION_TRY(check(options->put_AdditionalBrowserArguments(to_wide(browser_arguments(attributes)).c_str())));
  FOUNDATION_TRY(check(options->put_AreBrowserExtensionsEnabled(attributes.browser_extensions)));
  FOUNDATION_TRY(check(options->put_Language(user_locale_name().c_str())));
  FOUNDATION_TRY(
      check(options->put_ScrollBarStyle(static_cast<COREWEBVIEW2_SCROLLBAR_STYLE>(attributes.scroll_bar_style))));
  // The folder is copied out before the state moves into the handler, after which the local
  // pointer is null.
  const std::wstring folder = state->user_data_folder.value_or(L"");
  auto handler = make_handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
      [state = std::move(state)](HRESULT result, ICoreWebView2Environment* environment) mutable {
        if (state) environment_created(std::move(state), result, environment);
        return S_OK;
      });
  // The null first argument selects the installed WebView2 runtime. An error here is one of
  // starting the creation; a later one arrives in environment_created.
  return check(CreateCoreWebView2EnvironmentWithOptions(nullptr, folder.c_str(), options.Get(), handler.Get()));
}

}  // namespace

// ---- Creation -------------------------------------------------------------------------------

win32_api::ModuleWindowClass& container_class() {
  // Named after this function's address, so two loaded copies register two classes.
  static win32_api::ModuleWindowClass cls(
      to_wide(fmt::format("WEVEL_WEBVIEW_{:x}", reinterpret_cast<std::uintptr_t>(&container_class))),
      container_window_proc, CS_HREDRAW | CS_VREDRAW);
  return cls;
}

// The web view's data folder as the engine takes it (see path_to_utf8).
static std::expected<std::wstring, WevelError> engine_folder(const std::filesystem::path& folder) {
  // A path that can't be expressed as UTF-8 is refused, not altered, so data can't end up in a
  // different folder.
  auto text = path_to_utf8(folder);
  if (!text) return std::unexpected(WevelError::io("the web view's data folder is not a UTF-8 path"));
  return to_wide(*text);
}

std::expected<std::unique_ptr<WevelWebView>, WevelError> WevelWebView::create(WevelWebViewBuilder builder,
                                                                              ParentWindow parent) {
  // A mistake made while building, such as a duplicate scheme, is reported before any window
  // exists.
  if (auto error = builder.take_deferred_error()) return std::unexpected(std::move(*error));
  if (parent.kind == ParentWindow::Kind::Unavailable || (parent.kind == ParentWindow::Kind::Win32 && !parent.hwnd)) {
    return std::unexpected(WevelError::window_handle("the window handle is unavailable"));
  }
  if (parent.kind != ParentWindow::Kind::Win32) {
    return std::unexpected(WevelError::of(WevelError::Kind::UnsupportedWindowHandle));
  }
  // WebView2 needs a single-threaded apartment on the thread that creates it.
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);

  WebViewAttributes attributes = std::move(builder.attributes());
  std::optional<std::wstring> user_data_folder;
  if (attributes.web_context && attributes.web_context->data_directory) {
    // Checked before the container is created, so a bad path leaves nothing to undo.
    user_data_folder = FOUNDATION_TRY(engine_folder(*attributes.web_context->data_directory));
  }
  HWND container = FOUNDATION_TRY(create_container(parent.hwnd, attributes));

  auto state = std::make_unique<CreationState>();
  state->user_data_folder = std::move(user_data_folder);
  if (attributes.drag_drop_handler) {
    state->drag_drop_handler = std::make_shared<DragDropHandler>(std::move(attributes.drag_drop_handler));
  }
  // Without a given name, the container's handle in decimal serves as the id.
  const std::string webview_id =
      attributes.webview_id ? *attributes.webview_id : std::to_string(reinterpret_cast<std::intptr_t>(container));
  // The context is only borrowed from the caller, while the state lives on after this function
  // returns, so the pointer must not go along.
  attributes.web_context = nullptr;
  attributes.webview_id.reset();

  auto shared = std::make_shared<WevelWebViewShared>();
  shared->visible = attributes.visible;
  if (attributes.transparent) {
    state->options_background = {true, COREWEBVIEW2_COLOR{0, 0, 0, 0}};
  } else if (attributes.background_color) {
    const auto& c = *attributes.background_color;
    state->options_background = {true, COREWEBVIEW2_COLOR{c.alpha, c.red, c.green, c.blue}};
  }
  // Copied out because the attributes are moved into the state a few lines below, while the bounds
  // are needed at the end.
  const std::optional<ViewRect> bounds = attributes.bounds;
  ComPtr<ICoreWebView2Environment> shared_environment = attributes.shared_environment.get();
  attributes.shared_environment.reset();
  state->attributes = std::move(attributes);
  state->webview_id = webview_id;
  state->shared = shared;
  state->parent = parent.hwnd;
  state->container = container;

  // The view owns the container from here: dropping it destroys the window.
  std::unique_ptr<WevelWebView> view(new WevelWebView(webview_id, shared, parent.hwnd, container));
  if (shared_environment) {
    state->environment = shared_environment;
    // With an environment to share, the first stage is skipped. If the gate is free, the
    // controller step runs inside this call, and its failures go to the reporter, not into the
    // value returned here.
    gate_pass([state = std::move(state)]() mutable { controller_step(std::move(state)); });
  } else {
    // If the start fails at once, returning drops the view, and the container window goes with it.
    FOUNDATION_TRY(start_environment(std::move(state)));
  }
  // Missing bounds become an explicit zero size, because a default ViewRect would be 200 by 200.
  FOUNDATION_TRY(view->set_bounds(bounds.value_or(ViewRect{LogicalPosition{}, LogicalSize{}})));
  return view;
}

}  // namespace wevel
