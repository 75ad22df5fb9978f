// Custom protocol serving: the scheme-to-host mapping, interception of the
// page's requests and writing the handlers' responses back to WebView2.
#include <fmt/format.h>

#include <limits>
#include <mutex>
#include <utility>
#include <vector>

#include "foundation/log.hpp"
#include "internal.hpp"

namespace wevel {
namespace {

// Answers the page's requests for custom schemes, which travel as ordinary URLs with the scheme
// name as the first host label. register_custom_protocols adds a filter per scheme and one event
// handler; that handler restores the original URL, copies the request into an http::Request and
// passes it to the matching protocol handler with a responder. A response given on the view's
// thread is written at once, and one given elsewhere is posted to the container window. The
// WebView2 objects behind a request are shared through a state whose deleter brings their release
// back to the view's thread or parks them until that is possible.
constexpr std::size_t kReadChunk = 1024;
constexpr std::string_view kPlainTextHeader = "Content-Type: text/plain; charset=utf-8\n";

std::string webview2_prefix(std::string_view prefix, std::string_view scheme) {
  return fmt::format("{}://{}.", prefix, scheme);
}

bool is_header_text_value(std::string_view value) {
  // Tab and 0x20 to 0x7E pass, and so does an empty value. Line breaks must fail because
  // header_text separates headers with them. Reading the bytes as unsigned puts those from 0x80 up
  // above the range instead of making them negative.
  for (unsigned char c : value) {
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
  }
  return true;
}

// Everything a responder needs to answer one request on the view's thread.
// Its WebView2 objects are released on that thread too (see
// release_on_view_thread): a responder may be answered or let go anywhere.
struct ResponderState {
  ComPtr<ICoreWebView2Environment> environment;
  ComPtr<ICoreWebView2WebResourceRequestedEventArgs> args;
  // The thread whose WebView2 objects these are. The responder and the deleter compare it with the
  // current thread to choose between acting at once and posting to the container.
  DWORD thread_id = 0;
  ComPtr<ICoreWebView2Deferral> deferral;
  HWND container = nullptr;
};

// States let go off their thread after their view's window was gone: kept
// until a responder state is next released on their thread (WebView2's
// objects never go off their thread), and reachable meanwhile.
struct SetAside {
  std::mutex mutex;
  std::vector<std::unique_ptr<ResponderState>> states;
};

SetAside& set_aside() {
  static SetAside* instance = new SetAside;  // never destroyed: what it holds must not go at exit on any thread
  return *instance;
}

void release_set_aside_here() {
  // Declared outside the locked block so that the states are destroyed after the mutex is
  // released. Releasing COM objects can run other code, which could need this same mutex.
  std::vector<std::unique_ptr<ResponderState>> here;
  {
    auto& aside = set_aside();
    std::lock_guard lock(aside.mutex);
    for (auto it = aside.states.begin(); it != aside.states.end();) {
      if ((*it)->thread_id == GetCurrentThreadId()) {
        here.push_back(std::move(*it));
        it = aside.states.erase(it);
      } else {
        ++it;
      }
    }
  }
}

// Deletes a responder state when destroyed on the view's thread and sets it
// aside anywhere else.
class ViewThreadRelease {
 public:
  explicit ViewThreadRelease(ResponderState* state) : state_(state) {}
  // The source is left with null and its destructor does nothing, so the state has a single owner
  // while the task that holds it is moved about.
  ViewThreadRelease(ViewThreadRelease&& other) noexcept : state_(std::exchange(other.state_, nullptr)) {}
  ViewThreadRelease& operator=(ViewThreadRelease&&) = delete;
  ~ViewThreadRelease() {
    if (state_ == nullptr) return;
    if (GetCurrentThreadId() == state_->thread_id) {
      delete state_;
      // Being on a view's thread is the chance to free states that were set aside for it earlier.
      release_set_aside_here();
      return;
    }
    JLOG_WARN(kLogTarget, "custom protocol request let go after its view was gone; set aside for its thread");
    auto& aside = set_aside();
    std::lock_guard lock(aside.mutex);
    aside.states.emplace_back(state_);
  }

 private:
  ResponderState* state_;
};

// The state's deleter: on the view's thread at once; elsewhere posted to the
// container, whose queue runs the release or, when the window is destroyed
// first, frees it on the view's thread all the same.
void release_on_view_thread(ResponderState* state) noexcept {
  // On the view's thread the local guard deletes the state as it leaves this block. Elsewhere the
  // posted task is empty and its capture does the work when destroyed. If posting fails, the
  // capture is destroyed on the calling thread, and its destructor sets the state aside.
  if (GetCurrentThreadId() == state->thread_id) {
    ViewThreadRelease release(state);
    return;
  }
  (void)post_exec_task(state->container, [release = ViewThreadRelease(state)] {});
}

std::shared_ptr<ResponderState> new_responder_state() {
  // The deleter runs on whichever thread drops the last reference, so holders may let go anywhere.
  return std::shared_ptr<ResponderState>(new ResponderState, &release_on_view_thread);
}

ComPtr<IStream> memory_stream(std::string_view bytes) {
  ComPtr<IStream> stream;
  // The stream keeps its own copy of the bytes, so the view may end after this call. Attach takes
  // over the reference the function returns, without adding another.
  stream.Attach(SHCreateMemStream(reinterpret_cast<const BYTE*>(bytes.data()), static_cast<UINT>(bytes.size())));
  return stream;
}

// A 400 answer whose text travels as a plain-text body.
HRESULT create_bad_request(ICoreWebView2Environment* environment, std::string_view text,
                           ICoreWebView2WebResourceResponse** response) {
  auto content = memory_stream(text);
  return environment->CreateWebResourceResponse(content.Get(), 400, L"Bad Request", to_wide(kPlainTextHeader).c_str(),
                                                response);
}

// Must run on the view's thread, and once per state, because it ends by letting go of the
// request's objects.
void write_web_resource_response(ResponderState& state, const http::Response& response) {
  std::string reason(http::reason_phrase(response.status));
  if (reason.empty()) reason = "OK";
  const std::string headers = header_text(response.headers);
  const auto body = response.body.bytes();

  ComPtr<ICoreWebView2WebResourceResponse> created;
  HRESULT hr = S_OK;
  if (body.size() > std::numeric_limits<UINT>::max()) {
    hr = E_INVALIDARG;  // a memory stream holds at most 4294967295 bytes
  } else {
    ComPtr<IStream> content;
    // An empty body leaves the content null, which stands for a response without a body.
    if (!body.empty()) content = memory_stream(response.body.text());
    hr = state.environment->CreateWebResourceResponse(content.Get(), response.status, to_wide(reason).c_str(),
                                                      to_wide(headers).c_str(), created.ReleaseAndGetAddressOf());
  }
  // A response that can't be built turns into a 400 carrying the error text. If that fails as
  // well, no response is set, but the deferral below is still completed so that the request
  // doesn't hang.
  if (FAILED(hr)) {
    const auto text = WevelError::webview2(hr).display();
    if (FAILED(create_bad_request(state.environment.Get(), text, created.ReleaseAndGetAddressOf()))) created.Reset();
  }
  if (created) state.args->put_Response(created.Get());
  // Completing comes after put_Response, since it tells WebView2 that the arguments are final.
  if (state.deferral) state.deferral->Complete();
  // Answered: the request's objects go now, here on the view's thread.
  state.deferral.Reset();
  state.args.Reset();
  state.environment.Reset();
}

std::expected<std::string, WevelError> get_string(HRESULT hr, LPWSTR text) {
  // The result is checked before the text is looked at. On success the text is converted and its
  // COM memory freed.
  if (FAILED(hr)) return std::unexpected(WevelError::webview2(hr));
  return take_co_task_string(text);
}

std::expected<http::Request, WevelError> read_request(ICoreWebView2WebResourceRequest* request, std::string uri) {
  http::Request record;
  LPWSTR method = nullptr;
  const HRESULT method_result = request->get_Method(&method);
  record.method = FOUNDATION_TRY(get_string(method_result, method));

  ComPtr<ICoreWebView2HttpRequestHeaders> headers;
  FOUNDATION_TRY(check(request->get_Headers(headers.GetAddressOf())));
  ComPtr<ICoreWebView2HttpHeadersCollectionIterator> iterator;
  FOUNDATION_TRY(check(headers->GetIterator(iterator.GetAddressOf())));
  BOOL has_current = FALSE;
  FOUNDATION_TRY(check(iterator->get_HasCurrentHeader(&has_current)));
  while (has_current) {
    LPWSTR name = nullptr;
    LPWSTR value = nullptr;
    HRESULT hr = iterator->GetCurrentHeader(&name, &value);
    // Both strings are taken before either is checked, so that both get freed. They share one
    // HRESULT, which is why testing the name also covers the value.
    auto name_text = get_string(hr, name);
    auto value_text = get_string(hr, value);
    if (!name_text) return std::unexpected(name_text.error());
    record.headers.emplace_back(std::move(*name_text), std::move(*value_text));
    BOOL has_next = FALSE;
    FOUNDATION_TRY(check(iterator->MoveNext(&has_next)));
    has_current = has_next;
  }

  ComPtr<IStream> content;
  // A request without a body isn't an error: a failed call or a null stream leaves the record's
  // body empty.
  if (SUCCEEDED(request->get_Content(content.GetAddressOf())) && content) {
    std::uint8_t buffer[kReadChunk];
    for (;;) {
      ULONG read = 0;
      FOUNDATION_TRY(check(content->Read(buffer, kReadChunk, &read)));
      // A successful read of zero bytes marks the end. When reads come back full, a 2500-byte body
      // arrives as 1024, 1024 and 452 bytes, followed by the zero.
      if (read == 0) break;
      record.body.insert(record.body.end(), buffer, buffer + read);
    }
  }

  record.uri = std::move(uri);
  // Validation comes last, once method, headers, body and URI are filled in. A record that fails
  // becomes an error, and the caller answers it with a 400.
  if (auto valid = record.validate(); !valid) return std::unexpected(WevelError::http(valid.error()));
  return record;
}

// Shared by the event handler for as long as it is registered and read through a const reference,
// so requests don't change it.
struct RequestHandlerState {
  std::map<std::string, AsyncProtocolHandler> protocols;
  std::string prefix;
  ComPtr<ICoreWebView2Environment> environment;
  std::string webview_id;
  DWORD thread_id = 0;
  HWND container = nullptr;
};

HRESULT handle_web_resource_request(const RequestHandlerState& state,
                                    ICoreWebView2WebResourceRequestedEventArgs* args) {
  ComPtr<ICoreWebView2WebResourceRequest> request;
  if (HRESULT hr = args->get_Request(request.GetAddressOf()); FAILED(hr)) return hr;
  LPWSTR raw_uri = nullptr;
  if (HRESULT hr = request->get_Uri(&raw_uri); FAILED(hr)) return hr;
  const std::string uri = take_co_task_string(raw_uri);

  const std::pair<const std::string, AsyncProtocolHandler>* match = nullptr;
  // Schemes are tried in the map's key order and the first matching prefix wins.
  for (const auto& entry : state.protocols) {
    if (uri.starts_with(webview2_prefix(state.prefix, entry.first))) {
      match = &entry;
      break;
    }
  }
  if (!match) return S_OK;  // not ours: WebView2 continues normally

  auto record = read_request(request.Get(), from_webview2_protocol_url(uri, state.prefix, match->first));
  if (!record) {
    // A request that can't be read is answered before the event returns, so it needs no deferral
    // and its protocol handler isn't called.
    ComPtr<ICoreWebView2WebResourceResponse> response;
    if (HRESULT hr = create_bad_request(state.environment.Get(), record.error().display(), response.GetAddressOf());
        FAILED(hr)) {
      return hr;
    }
    return args->put_Response(response.Get());
  }

  auto responder = new_responder_state();
  responder->environment = state.environment;
  responder->args = args;
  // The deleter depends on the thread and the container, so both are set before the responder can
  // reach other code.
  responder->thread_id = state.thread_id;
  responder->container = state.container;
  // Without a deferral the responder still works, and writing the response just skips Complete.
  if (FAILED(args->GetDeferral(responder->deferral.GetAddressOf()))) responder->deferral.Reset();

  ProtocolResponder respond = [responder](http::Response response) mutable {
    if (!responder) return;
    // Moving the state out of the capture makes the responder single-use: a second call finds null
    // and returns.
    auto state = std::move(responder);
    if (GetCurrentThreadId() == state->thread_id) {
      write_web_resource_response(*state, response);
      return;
    }
    const HWND container = state->container;
    // The task holds its own reference, so the request's objects outlive this call until the
    // container's thread runs it. If posting fails, the response is lost and the state's deleter
    // deals with the objects.
    auto posted = post_exec_task(container, [state, response = std::move(response)]() mutable {
      write_web_resource_response(*state, response);
    });
    if (!posted) {
      JLOG_WARN(kLogTarget, "custom protocol response dropped: {}", posted.error().display());
    }
  };
  // Runs on the thread that raised the event. The handler may answer before returning or keep the
  // responder for later, in which case the deferral holds the request open.
  match->second(state.webview_id, std::move(*record), std::move(respond));
  return S_OK;
}

}  // namespace

std::string to_webview2_protocol_url(std::string_view url, std::string_view prefix, std::string_view scheme) {
  const std::string leading = fmt::format("{}://", scheme);
  if (!url.starts_with(leading)) return std::string(url);
  return webview2_prefix(prefix, scheme) + std::string(url.substr(leading.size()));
}

std::string from_webview2_protocol_url(std::string_view url, std::string_view prefix, std::string_view scheme) {
  const std::string leading = webview2_prefix(prefix, scheme);
  if (!url.starts_with(leading)) return std::string(url);
  return fmt::format("{}://{}", scheme, url.substr(leading.size()));
}

std::string header_text(const http::HeaderMap& headers) {
  std::string text;
  for (const auto& entry : headers.entries()) {
    // Each value gets its own line, so a name with two values appears twice. A value that fails
    // the check is left out without affecting the others.
    for (const auto& value : entry.values) {
      if (!is_header_text_value(value)) continue;
      text += entry.name;
      text += ": ";
      text += value;
      text += '\n';
    }
  }
  return text;
}

std::expected<void, WevelError> register_custom_protocols(ICoreWebView2* webview, ICoreWebView2Environment* environment,
                                                          HWND container, std::string webview_id,
                                                          std::string scheme_prefix,
                                                          std::map<std::string, AsyncProtocolHandler>& protocols) {
  ComPtr<ICoreWebView2_22> webview22;
  // An older runtime lacks this interface. The plain filter then serves, without the choice of
  // request sources such as workers.
  const bool with_source_kinds = SUCCEEDED(webview->QueryInterface(IID_PPV_ARGS(webview22.GetAddressOf())));
  for (const auto& entry : protocols) {
    const std::wstring filter = to_wide(webview2_prefix(scheme_prefix, entry.first) + "*");
    HRESULT hr = with_source_kinds
                     ? webview22->AddWebResourceRequestedFilterWithRequestSourceKinds(
                           filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL,
                           COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_ALL)
                     : webview->AddWebResourceRequestedFilter(filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
    FOUNDATION_TRY(check(hr));
  }
  auto state = std::make_shared<RequestHandlerState>();
  // The caller's map is emptied only after the filters are in place, so a failed filter leaves it
  // whole. A failure further down doesn't give it back.
  state->protocols = std::exchange(protocols, {});
  state->prefix = std::move(scheme_prefix);
  state->environment = environment;
  state->webview_id = std::move(webview_id);
  // The registering thread is taken as the view's thread from here on, so this must be called on
  // the thread that owns the web view.
  state->thread_id = GetCurrentThreadId();
  state->container = container;
  auto handler = make_handler<ICoreWebView2WebResourceRequestedEventHandler>(
      [state](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
        return handle_web_resource_request(*state, args);
      });
  EventRegistrationToken token{};
  FOUNDATION_TRY(check(webview->add_WebResourceRequested(handler.Get(), &token)));
  // This subclass runs the tasks that post_exec_task queues on the container. Without it, answers
  // given on other threads would not be written.
  SetWindowSubclass(container, exec_msg_subclass_proc, kExecMsgSubclassId, 0);
  return {};
}

std::expected<void, WevelError> navigate_with_headers(ICoreWebView2* webview, ICoreWebView2Environment* environment,
                                                      std::string_view uri, const http::HeaderMap& headers) {
  // Values that header_text rejects are dropped without failing the navigation.
  const std::wstring text = to_wide(header_text(headers));
  const std::wstring wide_uri = to_wide(uri);
  ComPtr<ICoreWebView2Environment2> environment2;
  // Building a request and navigating with it need newer interfaces than the basic ones. A runtime
  // without them makes this return an error before any navigation starts.
  FOUNDATION_TRY(check(environment->QueryInterface(IID_PPV_ARGS(environment2.GetAddressOf()))));
  ComPtr<ICoreWebView2WebResourceRequest> request;
  FOUNDATION_TRY(check(
      environment2->CreateWebResourceRequest(wide_uri.c_str(), L"GET", nullptr, text.c_str(), request.GetAddressOf())));
  ComPtr<ICoreWebView2_2> webview2;
  FOUNDATION_TRY(check(webview->QueryInterface(IID_PPV_ARGS(webview2.GetAddressOf()))));
  return check(webview2->NavigateWithWebResourceRequest(request.Get()));
}

}  // namespace wevel
