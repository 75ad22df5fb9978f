// Page event handlers: web messages, page load, navigation, new windows,
// downloads, permissions and close requests.
#include "foundation/log.hpp"
#include "foundation/text.hpp"
#include "internal.hpp"

namespace wevel {
namespace {

// Reads a text WebView2 hands out through `get(LPWSTR*)`; nullopt when the call fails.
template <typename Get>
std::optional<std::string> read_text(Get&& get) {
  LPWSTR raw = nullptr;
  const HRESULT hr = get(&raw);
  // A getter that fails may still have set the pointer, so it is freed on this path too. On
  // success take_co_task_string does the freeing, and a null pointer then gives an empty string,
  // not nullopt.
  if (FAILED(hr)) {
    if (raw) CoTaskMemFree(raw);
    return std::nullopt;
  }
  return take_co_task_string(raw);
}

// "\\?\C:\x" -> "C:\x" when the rest is a plain drive path.
std::string strip_verbatim_prefix(std::string path) {
  constexpr std::string_view kVerbatim = "\\\\?\\";
  if (!path.starts_with(kVerbatim)) return path;
  std::string_view rest = std::string_view(path).substr(kVerbatim.size());
  // A network path such as "\\?\UNC\server\share" fails this test, because its second character is
  // not a colon, and keeps its prefix. The cast is needed because isalpha is undefined for
  // negative char values.
  const bool drive =
      rest.size() >= 3 && std::isalpha(static_cast<unsigned char>(rest[0])) && rest[1] == ':' && rest[2] == '\\';
  // Windows takes a prefixed path literally but normalizes a plain one, so "\\?\C:\a\..\b" would
  // name a different file without its prefix. Dot segments, forward slashes and lengths of 260 or
  // more therefore keep the prefix.
  const bool plain = rest.find("\\.\\") == std::string_view::npos && rest.find("\\..\\") == std::string_view::npos &&
                     !rest.ends_with("\\.") && !rest.ends_with("\\..") && rest.find('/') == std::string_view::npos &&
                     rest.size() < 260;
  return drive && plain ? std::string(rest) : path;
}

// Decides in two steps: a URL outside the allowed origins is cancelled and given to the launcher
// without asking the handler, and an allowed one goes to the handler if there is one. With no
// handler an allowed navigation proceeds.
HRESULT on_navigation_starting(const PageOrigins& origins, const NavigationHandler& handler,
                               const ExternalLinkLauncher& launcher, ICoreWebView2NavigationStartingEventArgs* args) {
  auto uri = read_text([&](LPWSTR* out) { return args->get_Uri(out); });
  if (!uri) return E_FAIL;
  if (!origins.allows(*uri)) {
    JLOG_INFO(kLogTarget, "navigation to another site sent to the system browser: {}",
              foundation::text::escape_for_log(*uri));
    // Cancelling comes first: if it fails, the launcher is not called, so the address does not
    // open both in the view and outside it.
    if (HRESULT hr = args->put_Cancel(TRUE); FAILED(hr)) return hr;
    if (launcher) launcher(*uri);
    return S_OK;
  }
  // The handler answers true to allow, while WebView2 asks whether to cancel, hence the inversion.
  if (handler) return args->put_Cancel(handler(*uri) ? FALSE : TRUE);
  return S_OK;
}

// Passes a page's string message on as a request whose URI is the sending page and whose body is
// the text. Dropped messages still return S_OK, since dropping them is not a failure of the event.
HRESULT on_web_message(const PageOrigins& origins, const IpcHandler& handler,
                       ICoreWebView2WebMessageReceivedEventArgs* args) {
  if (!handler) return S_OK;
  auto source = read_text([&](LPWSTR* out) { return args->get_Source(out); });
  if (!source) return E_FAIL;
  auto message = read_text([&](LPWSTR* out) { return args->TryGetWebMessageAsString(out); });
  if (!message) return S_OK;  // not a string: dropped
  // Uses is_frontend and not the wider allows: a page under one of the custom schemes' prefixes
  // may be navigated to, but its messages are not accepted.
  if (!origins.is_frontend(*source)) {
    JLOG_WARN(kLogTarget, "web message from a foreign page dropped: {}", foundation::text::escape_for_log(*source));
    return S_OK;
  }
  http::Request request;
  request.uri = std::move(*source);
  request.body.assign(message->begin(), message->end());
  if (!request.validate()) return S_OK;  // a page URL the record cannot hold
  handler(request);
  return S_OK;
}

// Collects the position and size the page asked for. Each pair is set only if both of its values
// could be read; otherwise that field keeps its default, so a failure here does not stop the
// request.
NewWindowFeatures read_features(ICoreWebView2NewWindowRequestedEventArgs* args) {
  NewWindowFeatures features;
  ComPtr<ICoreWebView2WindowFeatures> window;
  if (FAILED(args->get_WindowFeatures(window.GetAddressOf())) || !window) return features;
  BOOL has = FALSE;
  UINT32 a = 0;
  UINT32 b = 0;
  if (SUCCEEDED(window->get_HasPosition(&has)) && has && SUCCEEDED(window->get_Left(&a)) &&
      SUCCEEDED(window->get_Top(&b))) {
    features.position = {double(a), double(b)};
  }
  if (SUCCEEDED(window->get_HasSize(&has)) && has && SUCCEEDED(window->get_Width(&a)) &&
      SUCCEEDED(window->get_Height(&b))) {
    features.size = {double(a), double(b)};
  }
  return features;
}

// Answers a page's request for a new window. Without a handler the request is marked as handled
// and no window opens. With one, the decision is postponed: the event returns first, and the
// handler runs later from a task posted to the container.
HRESULT on_new_window(HWND container, const NewWindowHandler& handler, ICoreWebView2NewWindowRequestedEventArgs* args) {
  if (!handler) return args->put_Handled(TRUE);
  auto uri = read_text([&](LPWSTR* out) { return args->get_Uri(out); });
  if (!uri) return E_FAIL;
  auto features = read_features(args);
  ComPtr<ICoreWebView2Deferral> deferral;
  // The deferral keeps the request open after this function returns; WebView2 waits for Complete
  // before it acts on the answer.
  if (HRESULT hr = args->GetDeferral(deferral.GetAddressOf()); FAILED(hr)) return hr;
  // Holds its own reference to the arguments, because the task uses them after the event callback
  // has returned.
  ComPtr<ICoreWebView2NewWindowRequestedEventArgs> held(args);
  // Everything is captured by value, since the parameters and locals of this function are gone
  // when the task runs.
  auto posted = post_exec_task(container, [handler, held, deferral, uri = std::move(*uri), features] {
    const auto answer = handler(uri, features);
    switch (answer.kind) {
      case NewWindowResponse::Kind::Allow:
        // Leaving the request unhandled lets WebView2 open its own window.
        held->put_Handled(FALSE);
        break;
      case NewWindowResponse::Kind::Create:
        held->put_Handled(TRUE);
        // The new view must be set before Complete, which ends the time in which the arguments can
        // be changed.
        held->put_NewWindow(answer.new_window);
        break;
      case NewWindowResponse::Kind::Deny:
        held->put_Handled(TRUE);
        break;
    }
    // Reached after each of the answers, including Deny; without it the page's request would stay
    // pending.
    deferral->Complete();
  });
  if (!posted) return posted.error().hresult();
  return S_OK;
}

// Watches the download for its end if there is a completed handler, then lets the started handler
// accept, redirect or cancel it. With only a completed handler, WebView2 keeps its default path
// and download interface.
HRESULT on_download_starting(const DownloadStartedHandler& started,
                             const std::shared_ptr<DownloadCompletedHandler>& completed,
                             ICoreWebView2DownloadStartingEventArgs* args) {
  ComPtr<ICoreWebView2DownloadOperation> operation;
  if (HRESULT hr = args->get_DownloadOperation(operation.GetAddressOf()); FAILED(hr)) return hr;
  auto uri = read_text([&](LPWSTR* out) { return operation->get_Uri(out); });
  if (!uri) return E_FAIL;
  if (completed) {
    // One callback object is made per download, and all of them share the same completed handler
    // through the shared pointer.
    auto on_state = make_handler<ICoreWebView2StateChangedEventHandler>(
        [completed](ICoreWebView2DownloadOperation* sender, IUnknown*) -> HRESULT {
          COREWEBVIEW2_DOWNLOAD_STATE state{};
          if (HRESULT hr = sender->get_State(&state); FAILED(hr)) return hr;
          // Only a state other than in progress is reported. COMPLETED gives success with the
          // file's path; an interrupted download gives false and no path.
          if (state == COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS) return S_OK;
          auto url = read_text([&](LPWSTR* out) { return sender->get_Uri(out); });
          if (!url) return E_FAIL;
          std::optional<std::filesystem::path> path;
          const bool success = state == COREWEBVIEW2_DOWNLOAD_STATE_COMPLETED;
          if (success) {
            auto result_path = read_text([&](LPWSTR* out) { return sender->get_ResultFilePath(out); });
            if (!result_path) return E_FAIL;
            path = *result_path;
          }
          (*completed)(*url, path, success);
          return S_OK;
        });
    EventRegistrationToken token{};
    // Registered before the started handler is asked, so a change of state that follows its answer
    // is not missed. The token is not kept, so the callback stays for as long as the operation
    // does.
    if (HRESULT hr = operation->add_StateChanged(on_state.Get(), &token); FAILED(hr)) return hr;
  }
  if (started) {
    auto proposed = read_text([&](LPWSTR* out) { return args->get_ResultFilePath(out); });
    if (!proposed) return E_FAIL;
    // Starts as WebView2's proposal and is read again after the handler has run, so the path set
    // below is the one the handler leaves in it.
    std::filesystem::path path = *proposed;
    if (started(*uri, path)) {
      const std::wstring result = to_wide(strip_verbatim_prefix(path.string()));
      if (HRESULT hr = args->put_ResultFilePath(result.c_str()); FAILED(hr)) return hr;
      // Marks the download as handled so that WebView2 does not show its own download interface;
      // the download itself goes on.
      return args->put_Handled(TRUE);
    }
    return args->put_Cancel(TRUE);
  }
  return S_OK;
}

// Serves both ends of a load. The address is taken from the view and not from the event, and
// Finished means only that the navigation ended, as its result is not looked at.
HRESULT on_page_load(const PageLoadHandler& handler, PageLoadEvent event, ICoreWebView2* sender) {
  auto source = read_text([&](LPWSTR* out) { return sender->get_Source(out); });
  if (!source) return E_FAIL;
  handler(event, *source);
  return S_OK;
}

}  // namespace

std::string origin_of(std::string_view url) {
  const auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return {};
  const auto host_end = url.find_first_of("/?#", scheme_end + 3);
  return std::string(url.substr(0, host_end));
}

bool PageOrigins::allows(std::string_view url) const {
  for (const auto& prefix : prefixes) {
    if (url.starts_with(prefix)) return true;
  }
  return is_frontend(url);
}

bool PageOrigins::is_frontend(std::string_view url) const {
  for (const auto& prefix : frontend_prefixes) {
    if (url.starts_with(prefix)) return true;
  }
  const std::string origin = origin_of(url);
  for (const auto& allowed : origins) {
    if (allowed == origin || (allowed == "about:blank" && url == allowed)) return true;
  }
  return false;
}

std::expected<void, WevelError> register_close_requested(const EventHandlerSetup& setup) {
  // The container belongs to the host's window: a page's window.close() leaves it in place.
  auto handler = make_handler<ICoreWebView2WindowCloseRequestedEventHandler>([](ICoreWebView2*, IUnknown*) {
    JLOG_DEBUG(kLogTarget, "WebView2 window close request ignored");
    return S_OK;
  });
  EventRegistrationToken token{};
  return check(setup.webview->add_WindowCloseRequested(handler.Get(), &token));
}

std::expected<void, WevelError> register_page_handlers(const EventHandlerSetup& setup) {
  // One token serves all registrations below and is overwritten by each; nothing here removes a
  // handler again.
  EventRegistrationToken token{};
  auto& attributes = setup.attributes;
  if (attributes.title_changed_handler) {
    auto handler = make_handler<ICoreWebView2DocumentTitleChangedEventHandler>(
        [callback = attributes.title_changed_handler](ICoreWebView2* sender, IUnknown*) -> HRESULT {
          auto title = read_text([&](LPWSTR* out) { return sender->get_DocumentTitle(out); });
          if (!title) return E_FAIL;
          callback(*title);
          return S_OK;
        });
    FOUNDATION_TRY(check(setup.webview->add_DocumentTitleChanged(handler.Get(), &token)));
  }
  if (attributes.on_page_load_handler) {
    // Copied into both callbacks, because the start and the end of a load arrive as two separate
    // WebView2 events.
    auto shared = attributes.on_page_load_handler;
    auto loading = make_handler<ICoreWebView2ContentLoadingEventHandler>(
        [shared](ICoreWebView2* sender, ICoreWebView2ContentLoadingEventArgs*) {
          return on_page_load(shared, PageLoadEvent::Started, sender);
        });
    FOUNDATION_TRY(check(setup.webview->add_ContentLoading(loading.Get(), &token)));
    auto completed = make_handler<ICoreWebView2NavigationCompletedEventHandler>(
        [shared](ICoreWebView2* sender, ICoreWebView2NavigationCompletedEventArgs*) {
          return on_page_load(shared, PageLoadEvent::Finished, sender);
        });
    FOUNDATION_TRY(check(setup.webview->add_NavigationCompleted(completed.Get(), &token)));
  }
  // Registered even without a navigation handler, because the check against the allowed origins
  // has to run for each navigation. The origins are copied, as setup holds only a reference to
  // them.
  auto starting = make_handler<ICoreWebView2NavigationStartingEventHandler>(
      [origins = setup.origins, handler = attributes.navigation_handler, launcher = attributes.external_link_launcher](
          ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
        return on_navigation_starting(origins, handler, launcher, args);
      });
  FOUNDATION_TRY(check(setup.webview->add_NavigationStarting(starting.Get(), &token)));
  // Also registered without a handler, so that on_new_window can suppress the window; otherwise
  // WebView2 would open one by default.
  auto new_window = make_handler<ICoreWebView2NewWindowRequestedEventHandler>(
      [container = setup.container, handler = attributes.new_window_handler](
          ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
        return on_new_window(container, handler, args);
      });
  FOUNDATION_TRY(check(setup.webview->add_NewWindowRequested(new_window.Get(), &token)));
  return {};
}

std::expected<void, WevelError> register_download_handler(const EventHandlerSetup& setup) {
  auto& attributes = setup.attributes;
  if (!attributes.download_started_handler && !attributes.download_completed_handler) return {};
  ComPtr<ICoreWebView2_4> webview4;
  // Download events need this later interface. It is asked for only when a download handler is
  // set, so an older runtime fails here only for hosts that use downloads.
  FOUNDATION_TRY(check(setup.webview->QueryInterface(IID_PPV_ARGS(webview4.GetAddressOf()))));
  auto handler = make_handler<ICoreWebView2DownloadStartingEventHandler>(
      [started = attributes.download_started_handler, completed = attributes.download_completed_handler](
          ICoreWebView2*, ICoreWebView2DownloadStartingEventArgs* args) {
        return on_download_starting(started, completed, args);
      });
  EventRegistrationToken token{};
  return check(webview4->add_DownloadStarting(handler.Get(), &token));
}

std::expected<void, WevelError> register_web_message_handler(const EventHandlerSetup& setup) {
  auto handler = make_handler<ICoreWebView2WebMessageReceivedEventHandler>(
      [origins = setup.origins, ipc = setup.attributes.ipc_handler](ICoreWebView2*,
                                                                    ICoreWebView2WebMessageReceivedEventArgs* args) {
        return on_web_message(origins, ipc, args);
      });
  EventRegistrationToken token{};
  return check(setup.webview->add_WebMessageReceived(handler.Get(), &token));
}

std::expected<void, WevelError> register_permission_handler(const EventHandlerSetup& setup) {
  // With no permission handler, clipboard requests get WebView2's default treatment.
  if (!setup.attributes.clipboard_read) return {};
  auto handler = make_handler<ICoreWebView2PermissionRequestedEventHandler>(
      [](ICoreWebView2*, ICoreWebView2PermissionRequestedEventArgs* args) -> HRESULT {
        COREWEBVIEW2_PERMISSION_KIND kind{};
        if (HRESULT hr = args->get_PermissionKind(&kind); FAILED(hr)) return hr;
        if (kind == COREWEBVIEW2_PERMISSION_KIND_CLIPBOARD_READ)
          return args->put_State(COREWEBVIEW2_PERMISSION_STATE_ALLOW);
        // Other kinds of permission keep the state they came with, so WebView2 decides them as if
        // no handler were there.
        return S_OK;
      });
  EventRegistrationToken token{};
  return check(setup.webview->add_PermissionRequested(handler.Get(), &token));
}

}  // namespace wevel
