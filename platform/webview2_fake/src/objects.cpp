// The engine's COM objects: environment, controller, web view, settings,
// profile, requests, responses and event arguments, and the fake page.
#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <deque>

#include <WebView2EnvironmentOptions.h>
#include "engine.hpp"
#include "win32_shim/desktop.h"
#include "win32_shim/ole2.h"
#include "win32_shim/wrl.hpp"

using Microsoft::WRL::ComPtr;

namespace webview2_fake::detail {
namespace {

using testing::DownloadOutcome;
using testing::ResourceOutcome;

// What most Controller methods answer after Close. HRESULT_FROM_WIN32 turns 5023, which is 0x139F,
// into 0x8007139F.
const HRESULT kInvalidState = HRESULT_FROM_WIN32(5023);  // ERROR_INVALID_STATE

// Any non-zero BOOL is journaled as 1, so a test compares against one spelling of true.
std::string b(BOOL value) { return value ? "1" : "0"; }
// A null pointer is journaled as the word null, which looks the same as a string with that text.
std::string w(LPCWSTR text) { return text ? narrow(text) : std::string("null"); }
std::string color(COREWEBVIEW2_COLOR c) { return fmt::format("{},{},{},{}", c.A, c.R, c.G, c.B); }

// A new Object starts with one reference, which Attach takes over without adding another.
// Assigning the raw pointer to a ComPtr would add a second one and the object would never be
// deleted.
template <typename T, typename... Args>
ComPtr<T> make(Args&&... args) {
  ComPtr<T> out;
  out.Attach(new T(std::forward<Args>(args)...));
  return out;
}

template <typename Handler>
struct HandlerList {
  std::vector<ComPtr<Handler>> handlers;
  // The token is the list's size after the addition: the first handler gets 1, the second 2. The
  // list takes its own reference, so the caller may release the handler at once.
  HRESULT add(Handler* handler, EventRegistrationToken* token) {
    if (!handler) return E_INVALIDARG;
    handlers.emplace_back(handler);
    if (token) token->value = static_cast<INT64>(handlers.size());
    return S_OK;
  }
  template <typename... Args>
  void raise(Args... args) {
    // The copy also holds references, so a handler stays alive through its own Invoke even when it
    // closes the controller. Handlers added during the round wait for the next one, and handlers
    // cleared during it are still called.
    auto copy = handlers;  // a handler may add or clear handlers
    for (auto& handler : copy) handler->Invoke(args...);
  }
};

// ---- Streams and headers --------------------------------------------------------

class ChunkStream final : public Object<IStream, ISequentialStream, IStream> {
 public:
  // `reads` is shared with the page, so the sizes stay readable after the stream has been
  // released.
  ChunkStream(std::vector<std::string> chunks, std::shared_ptr<std::vector<ULONG>> reads)
      : chunks_(std::move(chunks)), reads_(std::move(reads)) {}
  // Serves at most the rest of one chunk per call. With the chunks "abc" and "de", reads of size 4
  // return 3, 2 and then 0 bytes, each with S_FALSE, while a first read of size 2 returns "ab"
  // with S_OK. Callers must go by the byte count, since S_FALSE comes with data as well as at the
  // end.
  HRESULT Read(void* buffer, ULONG size, ULONG* read) override {
    if (HRESULT hr = record_call("Stream.Read", std::to_string(size)); FAILED(hr)) return hr;
    // Steps over finished and empty chunks together. Without the loop an empty chunk in the middle
    // would return 0 bytes and look like the end of the stream.
    while (chunk_ < chunks_.size() && offset_ == chunks_[chunk_].size()) {
      ++chunk_;
      offset_ = 0;
    }
    ULONG count = 0;
    if (chunk_ < chunks_.size()) {
      // The minimum is taken in size_t; the result is no larger than `size`, so the cast to ULONG
      // loses nothing.
      count = static_cast<ULONG>(std::min<std::size_t>(size, chunks_[chunk_].size() - offset_));
      std::memcpy(buffer, chunks_[chunk_].data() + offset_, count);
      offset_ += count;
    }
    // Reads at the end are recorded as 0, so a test can also see how often a reader asked again.
    reads_->push_back(count);
    if (read) *read = count;
    return count < size ? S_FALSE : S_OK;
  }
  HRESULT Write(const void*, ULONG, ULONG*) override { return E_NOTIMPL; }

 private:
  std::vector<std::string> chunks_;
  std::size_t chunk_ = 0;
  std::size_t offset_ = 0;
  std::shared_ptr<std::vector<ULONG>> reads_;
};

using HeaderList = std::vector<std::pair<std::wstring, std::wstring>>;

// Walks its own copy of the headers, so it stays valid after the request or the collection it came
// from is released.
class HeaderIterator final
    : public Object<ICoreWebView2HttpHeadersCollectionIterator, ICoreWebView2HttpHeadersCollectionIterator> {
 public:
  explicit HeaderIterator(HeaderList headers) : headers_(std::move(headers)) {}
  // Both strings are allocated for the caller, who frees them with CoTaskMemFree. Past the last
  // header the call fails and leaves the two pointers untouched.
  HRESULT GetCurrentHeader(LPWSTR* name, LPWSTR* value) override {
    if (HRESULT hr = record_call("Headers.GetCurrentHeader"); FAILED(hr)) return hr;
    if (index_ >= headers_.size()) return E_FAIL;
    *name = co_task_string(headers_[index_].first);
    *value = co_task_string(headers_[index_].second);
    return S_OK;
  }
  HRESULT get_HasCurrentHeader(BOOL* has_current) override {
    *has_current = index_ < headers_.size();
    return S_OK;
  }
  HRESULT MoveNext(BOOL* has_next) override {
    // Stops at the end, so further calls keep answering FALSE. With two headers the index goes 0,
    // 1, 2 and has_next reads TRUE, then FALSE.
    if (index_ < headers_.size()) ++index_;
    *has_next = index_ < headers_.size();
    return S_OK;
  }

 private:
  HeaderList headers_;
  std::size_t index_ = 0;
};

class RequestHeaders final : public Object<ICoreWebView2HttpRequestHeaders, ICoreWebView2HttpRequestHeaders> {
 public:
  explicit RequestHeaders(HeaderList headers) : headers_(std::move(headers)) {}
  // Each call makes a new iterator that starts at the first header. Detach hands the object's one
  // reference to the caller, who must release it.
  HRESULT GetIterator(ICoreWebView2HttpHeadersCollectionIterator** iterator) override {
    if (HRESULT hr = record_call("Headers.GetIterator"); FAILED(hr)) return hr;
    *iterator = make<HeaderIterator>(headers_).Detach();
    return S_OK;
  }

 private:
  HeaderList headers_;
};

class WebResourceRequest final : public Object<ICoreWebView2WebResourceRequest, ICoreWebView2WebResourceRequest> {
 public:
  WebResourceRequest(std::wstring uri, std::wstring method, HeaderList headers, ComPtr<IStream> content)
      : uri_(std::move(uri)), method_(std::move(method)), headers_(std::move(headers)), content_(std::move(content)) {}
  HRESULT get_Uri(LPWSTR* uri) override {
    if (HRESULT hr = record_call("Request.get_Uri"); FAILED(hr)) return hr;
    *uri = co_task_string(uri_);
    return S_OK;
  }
  HRESULT get_Method(LPWSTR* method) override {
    if (HRESULT hr = record_call("Request.get_Method"); FAILED(hr)) return hr;
    *method = co_task_string(method_);
    return S_OK;
  }
  // Every call hands out the same stream, so two callers share one read position. A request made
  // without chunks has no stream: the caller then gets S_OK and a null pointer, and must check for
  // it.
  HRESULT get_Content(IStream** content) override {
    if (HRESULT hr = record_call("Request.get_Content"); FAILED(hr)) return hr;
    return content_.CopyTo(content);
  }
  HRESULT get_Headers(ICoreWebView2HttpRequestHeaders** headers) override {
    if (HRESULT hr = record_call("Request.get_Headers"); FAILED(hr)) return hr;
    *headers = make<RequestHeaders>(headers_).Detach();
    return S_OK;
  }
  // For the engine's own use; unlike get_Uri it writes no journal line and allocates nothing.
  const std::wstring& uri() const { return uri_; }

 private:
  std::wstring uri_;
  std::wstring method_;
  HeaderList headers_;
  ComPtr<IStream> content_;
};

// The fields are public because fill_outcome and put_Response read them directly, without the COM
// getters and their allocated strings.
class WebResourceResponse final : public Object<ICoreWebView2WebResourceResponse, ICoreWebView2WebResourceResponse> {
 public:
  WebResourceResponse(int status, std::wstring reason, std::wstring headers, std::optional<std::string> body)
      : status(status), reason(std::move(reason)), headers(std::move(headers)), body(std::move(body)) {}
  HRESULT get_StatusCode(int* status_code) override {
    *status_code = status;
    return S_OK;
  }
  HRESULT get_ReasonPhrase(LPWSTR* reason_phrase) override {
    *reason_phrase = co_task_string(reason);
    return S_OK;
  }
  // Makes a fresh stream over the stored bytes on each call, so reading one result doesn't move
  // the position of another. A response without a body gives null.
  HRESULT get_Content(IStream** content) override {
    *content = body ? SHCreateMemStream(reinterpret_cast<const BYTE*>(body->data()), static_cast<UINT>(body->size()))
                    : nullptr;
    return S_OK;
  }

  int status;
  std::wstring reason;
  std::wstring headers;
  // Absent when the response was made with a null stream; a stream that held no bytes gives an
  // empty string instead, and tests can tell the two apart.
  std::optional<std::string> body;
};

class Deferral final : public Object<ICoreWebView2Deferral, ICoreWebView2Deferral> {
 public:
  explicit Deferral(std::function<void()> on_complete) : on_complete_(std::move(on_complete)) {}
  // An injected failure returns before the callback is touched, so a later Complete can still
  // succeed.
  HRESULT Complete() override {
    if (HRESULT hr = record_call("Deferral.Complete"); FAILED(hr)) return hr;
    // The callback is taken out before it runs, so a second Complete does nothing. It also lets go
    // of what the callback holds, here the event arguments, as soon as it has run. An empty
    // callback is skipped.
    if (auto done = std::exchange(on_complete_, nullptr)) done();
    return S_OK;
  }

 private:
  std::function<void()> on_complete_;
};

// Reads to the end or to the first failure, and keeps the bytes read up to then. A null stream
// gives nullopt, not an empty string, which is how a response without a body stays recognisable.
std::optional<std::string> read_all(IStream* stream) {
  if (!stream) return std::nullopt;
  std::string out;
  char buffer[4096];
  for (;;) {
    ULONG read = 0;
    // S_FALSE is a success code, so a short read goes round again; a count of 0 is what ends the
    // loop. A stream that returns 3, 2 and 0 bytes yields 5.
    if (FAILED(stream->Read(buffer, sizeof buffer, &read)) || read == 0) break;
    out.append(buffer, read);
  }
  return out;
}

// The cast has no check at run time: the response must come from this engine's
// CreateWebResourceResponse.
void fill_outcome(ResourceOutcome& outcome, ICoreWebView2WebResourceResponse* response) {
  auto* fake = static_cast<WebResourceResponse*>(response);
  outcome.handled = true;
  outcome.status = fake->status;
  outcome.reason = narrow(fake->reason);
  outcome.headers = narrow(fake->headers);
  outcome.body = fake->body;
}

class WebResourceRequestedArgs final
    : public Object<ICoreWebView2WebResourceRequestedEventArgs, ICoreWebView2WebResourceRequestedEventArgs> {
 public:
  // `outcome` is shared with the test that raised the request, so what the host does later, under
  // a deferral, still reaches it.
  WebResourceRequestedArgs(ComPtr<WebResourceRequest> request, std::shared_ptr<ResourceOutcome> outcome)
      : request_(std::move(request)), outcome_(std::move(outcome)) {}
  HRESULT get_Request(ICoreWebView2WebResourceRequest** request) override {
    if (HRESULT hr = record_call("Args.get_Request"); FAILED(hr)) return hr;
    *request = ComPtr<ICoreWebView2WebResourceRequest>(request_.Get()).Detach();
    return S_OK;
  }
  HRESULT get_Response(ICoreWebView2WebResourceResponse** response) override { return response_.CopyTo(response); }
  HRESULT put_Response(ICoreWebView2WebResourceResponse* response) override {
    if (HRESULT hr =
            record_call("Args.put_Response",
                        response ? std::to_string(static_cast<WebResourceResponse*>(response)->status) : "null");
        FAILED(hr))
      return hr;
    // Kept whether or not a deferral was taken, since the deferral's completion reads it from
    // here.
    response_ = response;
    // Without a deferral the answer counts at once. After GetDeferral it waits for Complete, so a
    // test sees no status before the host has finished.
    if (response && !outcome_->deferral_taken) fill_outcome(*outcome_, response);
    return S_OK;
  }
  HRESULT GetDeferral(ICoreWebView2Deferral** deferral) override {
    if (HRESULT hr = record_call("Args.GetDeferral"); FAILED(hr)) return hr;
    outcome_->deferral_taken = true;
    // The deferral keeps the arguments alive after the handler returns and the page has dropped
    // its own reference. Without this the callback would use a destroyed object when the host
    // completes later from another message.
    ComPtr<WebResourceRequestedArgs> self(this);
    *deferral = make<Deferral>([self] {
                  self->outcome_->deferral_completed = true;
                  // A deferral completed without a response sets deferral_completed and leaves the
                  // status empty.
                  if (self->response_) fill_outcome(*self->outcome_, self->response_.Get());
                }).Detach();
    return S_OK;
  }

 private:
  ComPtr<WebResourceRequest> request_;
  ComPtr<ICoreWebView2WebResourceResponse> response_;
  std::shared_ptr<ResourceOutcome> outcome_;
};

class WebMessageArgs final
    : public Object<ICoreWebView2WebMessageReceivedEventArgs, ICoreWebView2WebMessageReceivedEventArgs> {
 public:
  WebMessageArgs(std::wstring source, std::optional<std::wstring> message)
      : source_(std::move(source)), message_(std::move(message)) {}
  HRESULT get_Source(LPWSTR* source) override {
    if (HRESULT hr = record_call("MessageArgs.get_Source"); FAILED(hr)) return hr;
    *source = co_task_string(source_);
    return S_OK;
  }
  // An absent message stands for one that isn't a string, and the caller gets E_INVALIDARG with a
  // null pointer. This getter skips record_call, so it leaves no journal line and takes no
  // injected failure.
  HRESULT TryGetWebMessageAsString(LPWSTR* message) override {
    if (!message_) {
      *message = nullptr;
      return E_INVALIDARG;
    }
    *message = co_task_string(*message_);
    return S_OK;
  }

 private:
  std::wstring source_;
  std::optional<std::wstring> message_;
};

class NavigationStartingArgs final
    : public Object<ICoreWebView2NavigationStartingEventArgs, ICoreWebView2NavigationStartingEventArgs> {
 public:
  explicit NavigationStartingArgs(std::wstring uri) : uri_(std::move(uri)) {}
  HRESULT get_Uri(LPWSTR* uri) override {
    *uri = co_task_string(uri_);
    return S_OK;
  }
  HRESULT put_Cancel(BOOL cancel) override {
    if (HRESULT hr = record_call("NavigationArgs.put_Cancel", b(cancel)); FAILED(hr)) return hr;
    // The last handler to call this decides; a later FALSE takes back an earlier TRUE.
    cancelled = cancel != FALSE;
    return S_OK;
  }
  // Read by simulate_navigation_starting once the handlers have returned.
  bool cancelled = false;

 private:
  std::wstring uri_;
};

class ContentLoadingArgs final
    : public Object<ICoreWebView2ContentLoadingEventArgs, ICoreWebView2ContentLoadingEventArgs> {
 public:
  HRESULT get_IsErrorPage(BOOL* is_error_page) override {
    *is_error_page = FALSE;
    return S_OK;
  }
};

class NavigationCompletedArgs final
    : public Object<ICoreWebView2NavigationCompletedEventArgs, ICoreWebView2NavigationCompletedEventArgs> {
 public:
  explicit NavigationCompletedArgs(bool success) : success_(success) {}
  HRESULT get_IsSuccess(BOOL* is_success) override {
    *is_success = success_;
    return S_OK;
  }

 private:
  bool success_;
};

class WindowFeatures final : public Object<ICoreWebView2WindowFeatures, ICoreWebView2WindowFeatures> {
 public:
  // The comma operator stores the value first and then yields S_OK as the return value. The
  // getters below work the same way and describe a window without a requested place or size.
  HRESULT get_HasPosition(BOOL* value) override { return *value = FALSE, S_OK; }
  HRESULT get_HasSize(BOOL* value) override { return *value = FALSE, S_OK; }
  HRESULT get_Left(UINT32* value) override { return *value = 0, S_OK; }
  HRESULT get_Top(UINT32* value) override { return *value = 0, S_OK; }
  HRESULT get_Width(UINT32* value) override { return *value = 0, S_OK; }
  HRESULT get_Height(UINT32* value) override { return *value = 0, S_OK; }
};

class NewWindowArgs final
    : public Object<ICoreWebView2NewWindowRequestedEventArgs, ICoreWebView2NewWindowRequestedEventArgs> {
 public:
  explicit NewWindowArgs(std::wstring uri) : uri_(std::move(uri)) {}
  HRESULT get_Uri(LPWSTR* uri) override {
    *uri = co_task_string(uri_);
    return S_OK;
  }
  // Journaled alone: the view passed in is not kept, and the page opens nothing in it.
  HRESULT put_NewWindow(ICoreWebView2*) override { return record_call("NewWindowArgs.put_NewWindow"); }
  HRESULT put_Handled(BOOL value) override {
    if (HRESULT hr = record_call("NewWindowArgs.put_Handled", b(value)); FAILED(hr)) return hr;
    handled = value != FALSE;
    return S_OK;
  }
  // The deferral carries no callback. simulate_new_window_requested reads `handled` as soon as the
  // handlers return, so put_Handled has to be called before then to count.
  HRESULT GetDeferral(ICoreWebView2Deferral** deferral) override {
    *deferral = make<Deferral>(nullptr).Detach();
    return S_OK;
  }
  HRESULT get_WindowFeatures(ICoreWebView2WindowFeatures** features) override {
    *features = make<WindowFeatures>().Detach();
    return S_OK;
  }
  bool handled = false;

 private:
  std::wstring uri_;
};

// The host and the test share this object: the host listens for state changes, and
// simulate_download_state writes `state` and `path` and raises them.
class DownloadOperation final : public Object<ICoreWebView2DownloadOperation, ICoreWebView2DownloadOperation> {
 public:
  DownloadOperation(std::wstring uri, std::wstring path) : uri_(std::move(uri)), path(std::move(path)) {}
  HRESULT get_Uri(LPWSTR* uri) override {
    *uri = co_task_string(uri_);
    return S_OK;
  }
  HRESULT get_ResultFilePath(LPWSTR* result) override {
    *result = co_task_string(path);
    return S_OK;
  }
  HRESULT get_State(COREWEBVIEW2_DOWNLOAD_STATE* value) override {
    *value = state;
    return S_OK;
  }
  HRESULT add_StateChanged(ICoreWebView2StateChangedEventHandler* handler, EventRegistrationToken* token) override {
    if (HRESULT hr = record_call("Download.add_StateChanged"); FAILED(hr)) return hr;
    return state_changed.add(handler, token);
  }

  std::wstring uri_;
  std::wstring path;
  COREWEBVIEW2_DOWNLOAD_STATE state = COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS;
  HandlerList<ICoreWebView2StateChangedEventHandler> state_changed;
};

class DownloadStartingArgs final
    : public Object<ICoreWebView2DownloadStartingEventArgs, ICoreWebView2DownloadStartingEventArgs> {
 public:
  explicit DownloadStartingArgs(ComPtr<DownloadOperation> operation) : operation_(std::move(operation)) {
    // Reads through the member, because the parameter has been moved from by now.
    outcome.result_path = operation_->path;
  }
  HRESULT get_DownloadOperation(ICoreWebView2DownloadOperation** operation) override {
    *operation = ComPtr<ICoreWebView2DownloadOperation>(operation_.Get()).Detach();
    return S_OK;
  }
  HRESULT put_Cancel(BOOL cancel) override {
    if (HRESULT hr = record_call("DownloadArgs.put_Cancel", b(cancel)); FAILED(hr)) return hr;
    outcome.cancelled = cancel != FALSE;
    return S_OK;
  }
  HRESULT get_ResultFilePath(LPWSTR* path) override {
    *path = co_task_string(outcome.result_path);
    return S_OK;
  }
  HRESULT put_ResultFilePath(LPCWSTR path) override {
    if (HRESULT hr = record_call("DownloadArgs.put_ResultFilePath", w(path)); FAILED(hr)) return hr;
    outcome.result_path = path;
    // The operation gets the new path too, so its get_ResultFilePath agrees with what the host
    // chose here.
    operation_->path = path;
    return S_OK;
  }
  HRESULT put_Handled(BOOL handled) override {
    if (HRESULT hr = record_call("DownloadArgs.put_Handled", b(handled)); FAILED(hr)) return hr;
    outcome.handled = handled != FALSE;
    return S_OK;
  }
  // Starts with the proposed path and both flags false, which is what a test gets back when no
  // handler changes anything.
  DownloadOutcome outcome;

 private:
  ComPtr<DownloadOperation> operation_;
};

class PermissionArgs final
    : public Object<ICoreWebView2PermissionRequestedEventArgs, ICoreWebView2PermissionRequestedEventArgs> {
 public:
  explicit PermissionArgs(COREWEBVIEW2_PERMISSION_KIND kind) : kind_(kind) {}
  HRESULT get_PermissionKind(COREWEBVIEW2_PERMISSION_KIND* kind) override {
    *kind = kind_;
    return S_OK;
  }
  HRESULT put_State(COREWEBVIEW2_PERMISSION_STATE value) override {
    if (HRESULT hr = record_call("PermissionArgs.put_State", std::to_string(value)); FAILED(hr)) return hr;
    state = value;
    return S_OK;
  }
  // Stays at the default when no handler decides, so a test can tell an unanswered request from an
  // allowed or denied one.
  COREWEBVIEW2_PERMISSION_STATE state = COREWEBVIEW2_PERMISSION_STATE_DEFAULT;

 private:
  COREWEBVIEW2_PERMISSION_KIND kind_;
};

// ---- Settings and profile ---------------------------------------------------------------

class Settings final
    : public Object<ICoreWebView2Settings9, ICoreWebView2Settings, ICoreWebView2Settings2, ICoreWebView2Settings3,
                    ICoreWebView2Settings4, ICoreWebView2Settings5, ICoreWebView2Settings6, ICoreWebView2Settings9> {
 public:
  // The setters of this class keep no value: the journal line is the whole effect, and tests check
  // settings there. An injected failure goes straight back to the host, as the result of
  // record_call is returned unchanged.
  HRESULT put_IsScriptEnabled(BOOL v) override { return record_call("Settings.put_IsScriptEnabled", b(v)); }
  HRESULT put_AreDefaultContextMenusEnabled(BOOL v) override {
    return record_call("Settings.put_AreDefaultContextMenusEnabled", b(v));
  }
  HRESULT put_IsStatusBarEnabled(BOOL v) override { return record_call("Settings.put_IsStatusBarEnabled", b(v)); }
  HRESULT put_AreDevToolsEnabled(BOOL v) override { return record_call("Settings.put_AreDevToolsEnabled", b(v)); }
  HRESULT put_IsZoomControlEnabled(BOOL v) override { return record_call("Settings.put_IsZoomControlEnabled", b(v)); }
  HRESULT put_UserAgent(LPCWSTR v) override { return record_call("Settings.put_UserAgent", w(v)); }
  HRESULT put_AreBrowserAcceleratorKeysEnabled(BOOL v) override {
    return record_call("Settings.put_AreBrowserAcceleratorKeysEnabled", b(v));
  }
  HRESULT put_IsGeneralAutofillEnabled(BOOL v) override {
    return record_call("Settings.put_IsGeneralAutofillEnabled", b(v));
  }
  HRESULT put_IsPinchZoomEnabled(BOOL v) override { return record_call("Settings.put_IsPinchZoomEnabled", b(v)); }
  HRESULT put_IsSwipeNavigationEnabled(BOOL v) override {
    return record_call("Settings.put_IsSwipeNavigationEnabled", b(v));
  }
  HRESULT put_IsNonClientRegionSupportEnabled(BOOL v) override {
    return record_call("Settings.put_IsNonClientRegionSupportEnabled", b(v));
  }
};

// Has no methods beyond IUnknown's; it exists so that a successful completion has an object to
// hand over.
class BrowserExtension final : public Object<ICoreWebView2BrowserExtension, ICoreWebView2BrowserExtension> {};

class Profile final : public Object<ICoreWebView2Profile7, ICoreWebView2Profile, ICoreWebView2Profile7> {
 public:
  HRESULT put_PreferredColorScheme(COREWEBVIEW2_PREFERRED_COLOR_SCHEME v) override {
    return record_call("Profile.put_PreferredColorScheme", std::to_string(v));
  }
  HRESULT AddBrowserExtension(LPCWSTR path, ICoreWebView2ProfileAddBrowserExtensionCompletedHandler* handler) override {
    if (HRESULT hr = record_call("Profile.AddBrowserExtension", w(path)); FAILED(hr)) return hr;
    // Holds a reference until the completion has run or been dropped, since the host may release
    // its own right after this call.
    ComPtr<ICoreWebView2ProfileAddBrowserExtensionCompletedHandler> keep(handler);
    post_completion("Extension.Completed", [keep] {
      // Asked when the callback runs, not when the call was made, so a failure set in between
      // applies. Each completion in this file follows the same pattern.
      auto result = completion_result("Extension.Completed");
      // Made even when it isn't delivered; the local reference ends with the callback, so a
      // handler that wants to keep the extension must add its own.
      auto extension = make<BrowserExtension>();
      keep->Invoke(result.result, result.with_object ? extension.Get() : nullptr);
    });
    return S_OK;
  }
};

// ---- The web view and its page ---------------------------------------------------------

class WebView;

// One record shared by a Controller, its WebView and its PageImpl. The first two write what the
// host does, the third lets a test read it, and it outlives the controller while a test holds the
// page.
struct PageState {
  HWND container = nullptr;
  // Outermost first. The handles stay listed after Close has destroyed the windows.
  std::vector<HWND> children;
  bool closed = false;
  bool visible = true;
  RECT bounds{};
  // Empty until the host sets a colour on the controller or through its options, so a test can
  // tell an unset background from a set one.
  std::optional<COREWEBVIEW2_COLOR> background;
  std::vector<std::wstring> init_scripts;
  std::vector<std::wstring> navigations;
  std::vector<std::wstring> executed_scripts;
  std::vector<std::wstring> filters;
  // JSON text, matching what the completion hands to the host, and not a missing value.
  std::wstring script_result = L"null";
  std::vector<ULONG> last_reads;
};

class WebView final : public Object<ICoreWebView2_22, ICoreWebView2, ICoreWebView2_2, ICoreWebView2_4, ICoreWebView2_13,
                                    ICoreWebView2_22> {
 public:
  // Receives the state from the controller and points back to neither the controller nor the
  // PageImpl, so no reference cycle keeps the three alive.
  explicit WebView(std::shared_ptr<PageState> page) : page_(std::move(page)) {}

  HRESULT get_Settings(ICoreWebView2Settings** settings) override {
    if (HRESULT hr = record_call("WebView.get_Settings"); FAILED(hr)) return hr;
    // Each call returns the same settings object with one more reference, which the caller must
    // release.
    return ComPtr<ICoreWebView2Settings>(settings_.Get()).CopyTo(settings);
  }
  HRESULT get_Source(LPWSTR* uri) override {
    if (HRESULT hr = record_call("WebView.get_Source"); FAILED(hr)) return hr;
    *uri = co_task_string(source_);
    return S_OK;
  }
  // Records the address and changes the source, but raises no event: the test decides when
  // navigation starts, loads and completes through the simulate_* hooks. An injected failure
  // leaves both the list and the source as they were.
  HRESULT Navigate(LPCWSTR uri) override {
    if (HRESULT hr = record_call("WebView.Navigate", w(uri)); FAILED(hr)) return hr;
    page_->navigations.emplace_back(uri);
    source_ = uri;
    return S_OK;
  }
  HRESULT NavigateToString(LPCWSTR html) override {
    if (HRESULT hr = record_call("WebView.NavigateToString"); FAILED(hr)) return hr;
    // The prefix keeps text navigations apart from addresses in the one list, so a test sees their
    // order as well.
    page_->navigations.push_back(std::wstring(L"html:") + html);
    source_ = L"about:blank";
    return S_OK;
  }
  HRESULT NavigateWithWebResourceRequest(ICoreWebView2WebResourceRequest* request) override {
    if (HRESULT hr = record_call("WebView.NavigateWithWebResourceRequest"); FAILED(hr)) return hr;
    // Unchecked cast: the request must have been made by this engine, through
    // CreateWebResourceRequest.
    auto* fake = static_cast<WebResourceRequest*>(request);
    page_->navigations.push_back(fake->uri());
    source_ = fake->uri();
    return S_OK;
  }
  // The add_ methods share one order: journal and injected failure first, then HandlerList::add. A
  // failed registration therefore leaves no handler behind, and a null handler is journaled before
  // it is refused.
  HRESULT add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* h, EventRegistrationToken* t) override {
    if (HRESULT hr = record_call("WebView.add_NavigationStarting"); FAILED(hr)) return hr;
    return navigation_starting.add(h, t);
  }
  HRESULT add_ContentLoading(ICoreWebView2ContentLoadingEventHandler* h, EventRegistrationToken* t) override {
    if (HRESULT hr = record_call("WebView.add_ContentLoading"); FAILED(hr)) return hr;
    return content_loading.add(h, t);
  }
  HRESULT add_NavigationCompleted(ICoreWebView2NavigationCompletedEventHandler* h, EventRegistrationToken* t) override {
    if (HRESULT hr = record_call("WebView.add_NavigationCompleted"); FAILED(hr)) return hr;
    return navigation_completed.add(h, t);
  }
  HRESULT AddScriptToExecuteOnDocumentCreated(
      LPCWSTR javascript, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) override {
    if (HRESULT hr = record_call("WebView.AddScriptToExecuteOnDocumentCreated"); FAILED(hr)) return hr;
    // Recorded during the call, so a completion that fails later doesn't take the script out of
    // the list.
    page_->init_scripts.emplace_back(javascript);
    ComPtr<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler> keep(handler);
    // The id is the script's place in the list, counted from 1. It is copied into the callback,
    // because other scripts may be added before the completion runs.
    auto id = std::to_wstring(page_->init_scripts.size());
    post_completion("Script.Completed", [keep, id] {
      auto result = completion_result("Script.Completed");
      // The host may pass no handler; the completion is still posted and uses up an injected
      // outcome.
      if (keep) keep->Invoke(result.result, result.with_object ? id.c_str() : nullptr);
    });
    return S_OK;
  }
  HRESULT ExecuteScript(LPCWSTR javascript, ICoreWebView2ExecuteScriptCompletedHandler* handler) override {
    if (HRESULT hr = record_call("WebView.ExecuteScript"); FAILED(hr)) return hr;
    page_->executed_scripts.emplace_back(javascript);
    ComPtr<ICoreWebView2ExecuteScriptCompletedHandler> keep(handler);
    // Taken at the time of the call: a set_script_result made while this completion waits applies
    // to later calls and not to this one.
    auto result_json = page_->script_result;
    post_completion("ExecuteScript.Completed", [keep, result_json] {
      auto result = completion_result("ExecuteScript.Completed");
      if (keep) keep->Invoke(result.result, result_json.c_str());
    });
    return S_OK;
  }
  HRESULT add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* h, EventRegistrationToken* t) override {
    if (HRESULT hr = record_call("WebView.add_WebMessageReceived"); FAILED(hr)) return hr;
    return web_message.add(h, t);
  }
  HRESULT add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* h, EventRegistrationToken* t) override {
    if (HRESULT hr = record_call("WebView.add_NewWindowRequested"); FAILED(hr)) return hr;
    return new_window.add(h, t);
  }
  HRESULT add_DocumentTitleChanged(ICoreWebView2DocumentTitleChangedEventHandler* h,
                                   EventRegistrationToken* t) override {
    if (HRESULT hr = record_call("WebView.add_DocumentTitleChanged"); FAILED(hr)) return hr;
    return title_changed.add(h, t);
  }
  HRESULT get_DocumentTitle(LPWSTR* title) override {
    *title = co_task_string(title_);
    return S_OK;
  }
  HRESULT AddWebResourceRequestedFilter(LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override {
    if (HRESULT hr = record_call("WebView.AddWebResourceRequestedFilter", fmt::format("{},{}", w(uri), int(context)));
        FAILED(hr))
      return hr;
    // The context goes to the journal alone; matching in simulate_resource_request looks at the
    // address pattern and nothing else.
    page_->filters.emplace_back(uri);
    return S_OK;
  }
  HRESULT AddWebResourceRequestedFilterWithRequestSourceKinds(
      LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context,
      COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS kinds) override {
    if (HRESULT hr = record_call("WebView.AddWebResourceRequestedFilterWithRequestSourceKinds",
                                 fmt::format("{},{},{:#x}", w(uri), int(context), static_cast<unsigned>(kinds)));
        FAILED(hr))
      return hr;
    // Joins the same list as the plain filters. The source kinds show up in the journal in
    // hexadecimal, a value of 3 as 0x3, and play no part in matching.
    page_->filters.emplace_back(uri);
    return S_OK;
  }
  HRESULT add_WebResourceRequested(ICoreWebView2WebResourceRequestedEventHandler* h,
                                   EventRegistrationToken* t) override {
    if (HRESULT hr = record_call("WebView.add_WebResourceRequested"); FAILED(hr)) return hr;
    return resource_requested.add(h, t);
  }
  HRESULT add_WindowCloseRequested(ICoreWebView2WindowCloseRequestedEventHandler* h,
                                   EventRegistrationToken* t) override {
    if (HRESULT hr = record_call("WebView.add_WindowCloseRequested"); FAILED(hr)) return hr;
    return close_requested.add(h, t);
  }
  HRESULT add_PermissionRequested(ICoreWebView2PermissionRequestedEventHandler* h, EventRegistrationToken* t) override {
    if (HRESULT hr = record_call("WebView.add_PermissionRequested"); FAILED(hr)) return hr;
    return permission_requested.add(h, t);
  }
  HRESULT add_DownloadStarting(ICoreWebView2DownloadStartingEventHandler* h, EventRegistrationToken* t) override {
    if (HRESULT hr = record_call("WebView.add_DownloadStarting"); FAILED(hr)) return hr;
    return download_starting.add(h, t);
  }
  HRESULT get_Profile(ICoreWebView2Profile** profile) override {
    if (HRESULT hr = record_call("WebView.get_Profile"); FAILED(hr)) return hr;
    // The one profile of this view, with a reference added for the caller.
    return ComPtr<ICoreWebView2Profile>(profile_.Get()).CopyTo(profile);
  }

  // Close drops every handler, as the runtime does for a closed controller.
  void drop_handlers() {
    // Clearing releases the list's references to the host's handlers. A round already under way in
    // HandlerList::raise goes on over its copy. A handler list added to this class needs its own
    // line here, or its handlers would still be called after Close.
    navigation_starting.handlers.clear();
    content_loading.handlers.clear();
    navigation_completed.handlers.clear();
    web_message.handlers.clear();
    new_window.handlers.clear();
    title_changed.handlers.clear();
    resource_requested.handlers.clear();
    close_requested.handlers.clear();
    permission_requested.handlers.clear();
    download_starting.handlers.clear();
  }

  std::shared_ptr<PageState> page_;
  ComPtr<Settings> settings_ = make<Settings>();
  ComPtr<Profile> profile_ = make<Profile>();
  // What get_Source answers. Navigate sets it at once, while simulate_navigation_starting sets it
  // after the handlers and leaves it alone when one of them cancels.
  std::wstring source_ = L"about:blank";
  std::wstring title_;
  HandlerList<ICoreWebView2NavigationStartingEventHandler> navigation_starting;
  HandlerList<ICoreWebView2ContentLoadingEventHandler> content_loading;
  HandlerList<ICoreWebView2NavigationCompletedEventHandler> navigation_completed;
  HandlerList<ICoreWebView2WebMessageReceivedEventHandler> web_message;
  HandlerList<ICoreWebView2NewWindowRequestedEventHandler> new_window;
  HandlerList<ICoreWebView2DocumentTitleChangedEventHandler> title_changed;
  HandlerList<ICoreWebView2WebResourceRequestedEventHandler> resource_requested;
  HandlerList<ICoreWebView2WindowCloseRequestedEventHandler> close_requested;
  HandlerList<ICoreWebView2PermissionRequestedEventHandler> permission_requested;
  HandlerList<ICoreWebView2DownloadStartingEventHandler> download_starting;
  // The operation that simulate_download_state acts on; a new download replaces it.
  ComPtr<DownloadOperation> last_download;
};

bool matches_filter(std::wstring_view uri, std::wstring_view filter) {
  if (filter.ends_with(L'*')) return uri.starts_with(filter.substr(0, filter.size() - 1));
  return uri == filter;
}

// Joins the shared state with the web view whose handlers it raises. It owns a reference to the
// view, so a test that keeps the page can call the hooks after the host has released its objects;
// after Close the view's lists are empty and its events reach nobody.
class PageImpl final : public testing::Page {
 public:
  PageImpl(std::shared_ptr<PageState> state, ComPtr<WebView> webview)
      : state_(std::move(state)), webview_(std::move(webview)) {}

  HWND container() const override { return state_->container; }
  std::vector<HWND> child_windows() const override { return state_->children; }
  bool closed() const override { return state_->closed; }
  bool visible() const override { return state_->visible; }
  RECT bounds() const override { return state_->bounds; }
  std::optional<COREWEBVIEW2_COLOR> background() const override { return state_->background; }
  std::vector<std::wstring> init_scripts() const override { return state_->init_scripts; }
  std::vector<std::wstring> navigations() const override { return state_->navigations; }
  std::vector<std::wstring> executed_scripts() const override { return state_->executed_scripts; }
  std::vector<std::wstring> resource_filters() const override { return state_->filters; }
  void set_script_result(std::wstring result_json) override { state_->script_result = std::move(result_json); }

  // The event has no arguments of its own, so handlers get a null second parameter.
  void simulate_window_close_requested() override { webview_->close_requested.raise(webview_.Get(), nullptr); }
  void simulate_title_changed(std::wstring title) override {
    // Set before the event, because the event carries no title and handlers fetch it with
    // get_DocumentTitle.
    webview_->title_ = std::move(title);
    webview_->title_changed.raise(webview_.Get(), nullptr);
  }
  void simulate_content_loading() override {
    auto args = make<ContentLoadingArgs>();
    webview_->content_loading.raise(webview_.Get(), args.Get());
  }
  void simulate_navigation_completed(bool success) override {
    auto args = make<NavigationCompletedArgs>(success);
    webview_->navigation_completed.raise(webview_.Get(), args.Get());
  }
  bool simulate_navigation_starting(std::wstring uri) override {
    // Copied and not moved, as the address is needed again once the handlers have run.
    auto args = make<NavigationStartingArgs>(uri);
    webview_->navigation_starting.raise(webview_.Get(), args.Get());
    // While the handlers run, get_Source still answers the former address; a cancelled navigation
    // never replaces it.
    if (!args->cancelled) webview_->source_ = uri;
    return args->cancelled;
  }
  bool simulate_new_window_requested(std::wstring uri) override {
    auto args = make<NewWindowArgs>(std::move(uri));
    webview_->new_window.raise(webview_.Get(), args.Get());
    return args->handled;
  }
  DownloadOutcome simulate_download_starting(std::wstring uri, std::wstring proposed_path) override {
    auto operation = make<DownloadOperation>(std::move(uri), std::move(proposed_path));
    // Set before the handlers run, so a state change raised from inside one of them finds this
    // download.
    webview_->last_download = operation;
    auto args = make<DownloadStartingArgs>(operation);
    webview_->download_starting.raise(webview_.Get(), args.Get());
    // A copy taken when the handlers have returned; what the host changes on the arguments later
    // doesn't show in it.
    return args->outcome;
  }
  void simulate_download_state(COREWEBVIEW2_DOWNLOAD_STATE state, std::wstring result_path) override {
    // The local reference keeps this operation alive if a state handler starts another download
    // and last_download is replaced.
    auto operation = webview_->last_download;
    if (!operation) return;
    // State and path are written before the event, so a handler that asks the operation reads the
    // new values.
    operation->state = state;
    operation->path = std::move(result_path);
    operation->state_changed.raise(operation.Get(), nullptr);
  }
  void simulate_web_message(std::wstring source, std::optional<std::wstring> message, bool main_frame) override {
    if (!main_frame) return;  // child frames raise their own frame's event, not this one
    auto args = make<WebMessageArgs>(std::move(source), std::move(message));
    webview_->web_message.raise(webview_.Get(), args.Get());
  }
  COREWEBVIEW2_PERMISSION_STATE simulate_permission_requested(COREWEBVIEW2_PERMISSION_KIND kind) override {
    auto args = make<PermissionArgs>(kind);
    webview_->permission_requested.raise(webview_.Get(), args.Get());
    // The answer as it stands when the handlers return, so a host has to decide inside its handler
    // to be seen.
    return args->state;
  }
  std::shared_ptr<const ResourceOutcome> simulate_resource_request(std::wstring uri, std::wstring method,
                                                                   HeaderList headers,
                                                                   std::vector<std::string> chunks) override {
    auto outcome = std::make_shared<ResourceOutcome>();
    // Without a matching filter no handler runs: the test gets an outcome with its defaults, and
    // last_request_reads still describes the request before.
    bool matched = std::ranges::any_of(state_->filters, [&](auto& filter) { return matches_filter(uri, filter); });
    if (!matched) return outcome;
    auto reads = std::make_shared<std::vector<ULONG>>();
    ComPtr<IStream> content;
    // No chunks means no content stream at all, while a single empty chunk gives a stream whose
    // first read returns 0 bytes. Attach takes over the reference the new object starts with.
    if (!chunks.empty()) content.Attach(new ChunkStream(std::move(chunks), reads));
    auto request = make<WebResourceRequest>(std::move(uri), std::move(method), std::move(headers), content);
    // The arguments, the request and the returned pointer stay alive separately: the locals go at
    // the end of this call, and a deferral keeps the arguments for as long as the host needs them.
    auto args = make<WebResourceRequestedArgs>(request, outcome);
    webview_->resource_requested.raise(webview_.Get(), args.Get());
    // The vector itself is shared with the stream, so reads the host makes after this call, under
    // a deferral, still appear in last_request_reads.
    last_reads_ = reads;
    return outcome;
  }
  // Returns a copy, empty when no request has matched a filter yet.
  std::vector<ULONG> last_request_reads() const override { return last_reads_ ? *last_reads_ : std::vector<ULONG>{}; }

 private:
  std::shared_ptr<PageState> state_;
  ComPtr<WebView> webview_;
  std::shared_ptr<std::vector<ULONG>> last_reads_;
};

// ---- WebView2's own windows ------------------------------------------------------------------

constexpr wchar_t kChildClass[] = L"Chrome_WidgetWin_0";
// WebView2's own windows inside the container, each one level deeper than the last.
constexpr int kChildWindowDepth = 2;

// Stands for the drop target of the web view's own windows. It accepts a drag as a copy, so a test
// can tell it from a target the host registers.
class OwnDropTarget final : public Object<IDropTarget, IDropTarget> {
 public:
  HRESULT DragEnter(IDataObject*, DWORD, POINTL, DWORD* effect) override {
    if (effect) *effect = DROPEFFECT_COPY;
    return S_OK;
  }
  HRESULT DragOver(DWORD, POINTL, DWORD* effect) override {
    if (effect) *effect = DROPEFFECT_COPY;
    return S_OK;
  }
  HRESULT DragLeave() override { return S_OK; }
  HRESULT Drop(IDataObject*, DWORD, POINTL, DWORD*) override { return S_OK; }
};

// Builds a chain, not siblings: each window becomes the parent of the next. The front of the
// result is the direct child of the container and the back is the innermost window; Close relies
// on the first and MoveFocus on the second.
std::vector<HWND> create_child_windows(HWND container) {
  WNDCLASSW window_class{};
  window_class.lpfnWndProc = DefWindowProcW;
  window_class.lpszClassName = kChildClass;
  // Fails from the second controller on, when the class already exists; the result is ignored
  // because that class serves as well.
  RegisterClassW(&window_class);
  std::vector<HWND> children;
  HWND parent = container;
  for (int level = 0; level < kChildWindowDepth; ++level) {
    HWND child =
        CreateWindowExW(0, kChildClass, L"", WS_CHILD | WS_VISIBLE, 0, 0, 0, 0, parent, nullptr, nullptr, nullptr);
    // With a container that is already destroyed the first creation fails and the list stays
    // empty, which is the case of a controller that outlives its window.
    if (!child) break;
    auto target = make<OwnDropTarget>();
    // OLE takes its own reference to the target, so the local one may end with this round of the
    // loop.
    RegisterDragDrop(child, target.Get());
    children.push_back(child);
    parent = child;
  }
  return children;
}

// ---- Controller ----------------------------------------------------------------------------

class Controller final : public Object<ICoreWebView2Controller4, ICoreWebView2Controller, ICoreWebView2Controller2,
                                       ICoreWebView2Controller4> {
 public:
  // The order matters: the windows go into the state first, the view is built on that state, and
  // the page record needs both. add_page keeps a weak reference beside `record_`, unless pages are
  // being retained.
  explicit Controller(HWND container) : page_(std::make_shared<PageState>()) {
    page_->container = container;
    page_->children = create_child_windows(container);
    webview_ = make<WebView>(page_);
    record_ = std::make_shared<PageImpl>(page_, webview_);
    add_page(record_);
  }

  HRESULT get_CoreWebView2(ICoreWebView2** webview) override {
    if (HRESULT hr = record_call("Controller.get_CoreWebView2"); FAILED(hr)) return hr;
    // Checked after record_call, so a call on a closed controller is journaled before it is
    // refused. The visibility, bounds and focus methods below do the same.
    if (page_->closed) return kInvalidState;
    return ComPtr<ICoreWebView2>(webview_.Get()).CopyTo(webview);
  }
  HRESULT put_IsVisible(BOOL value) override {
    if (HRESULT hr = record_call("Controller.put_IsVisible", b(value)); FAILED(hr)) return hr;
    if (page_->closed) return kInvalidState;
    page_->visible = value != FALSE;
    return S_OK;
  }
  HRESULT put_Bounds(RECT r) override {
    if (HRESULT hr = record_call("Controller.put_Bounds", fmt::format("{},{},{},{}", r.left, r.top, r.right, r.bottom));
        FAILED(hr))
      return hr;
    if (page_->closed) return kInvalidState;
    page_->bounds = r;
    return S_OK;
  }
  HRESULT MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON reason) override {
    if (HRESULT hr = record_call("Controller.MoveFocus", std::to_string(reason)); FAILED(hr)) return hr;
    if (page_->closed) return kInvalidState;
    // Focus goes to the innermost window. A controller without windows of its own reports success
    // and moves nothing.
    if (!page_->children.empty()) SetFocus(page_->children.back());
    return S_OK;
  }
  // A second Close is journaled and succeeds without doing anything more. An injected failure
  // returns before anything changes, so the controller stays open and the host can try again.
  HRESULT Close() override {
    if (HRESULT hr = record_call("Controller.Close"); FAILED(hr)) return hr;
    if (page_->closed) return S_OK;
    // Marked before the handlers are released and the windows destroyed, so that code run by
    // either step already finds the controller closed.
    page_->closed = true;
    webview_->drop_handlers();
    // Destroying the outermost window takes the nested one with it. The check covers a container
    // that was destroyed earlier, since its child windows went at that time.
    if (!page_->children.empty() && IsWindow(page_->children.front())) DestroyWindow(page_->children.front());
    return S_OK;
  }
  HRESULT put_DefaultBackgroundColor(COREWEBVIEW2_COLOR value) override {
    if (HRESULT hr = record_call("Controller.put_DefaultBackgroundColor", color(value)); FAILED(hr)) return hr;
    page_->background = value;
    return S_OK;
  }
  // The options' colour, in place before the page exists.
  void start_with_background(COREWEBVIEW2_COLOR value) { page_->background = value; }
  HRESULT put_AllowExternalDrop(BOOL value) override {
    return record_call("Controller.put_AllowExternalDrop", b(value));
  }

 private:
  std::shared_ptr<PageState> page_;
  ComPtr<WebView> webview_;
  // The page's test record goes with the controller.
  std::shared_ptr<testing::Page> record_;
};

class ControllerOptions final
    : public Object<ICoreWebView2ControllerOptions3, ICoreWebView2ControllerOptions, ICoreWebView2ControllerOptions3> {
 public:
  HRESULT put_IsInPrivateModeEnabled(BOOL value) override {
    if (HRESULT hr = record_call("ControllerOptions.put_IsInPrivateModeEnabled", b(value)); FAILED(hr)) return hr;
    private_mode = value != FALSE;
    return S_OK;
  }
  HRESULT put_DefaultBackgroundColor(COREWEBVIEW2_COLOR value) override {
    if (HRESULT hr = record_call("ControllerOptions.put_DefaultBackgroundColor", color(value)); FAILED(hr)) return hr;
    background = value;
    return S_OK;
  }
  bool private_mode = false;
  // Stays empty unless the host sets it, and start_controller then leaves the page's background
  // unset.
  std::optional<COREWEBVIEW2_COLOR> background;
};

// ---- Environment -------------------------------------------------------------------------------

class EnvironmentImpl final : public Object<ICoreWebView2Environment10, ICoreWebView2Environment,
                                            ICoreWebView2Environment2, ICoreWebView2Environment10> {
 public:
  HRESULT CreateCoreWebView2Controller(HWND parent,
                                       ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override {
    if (HRESULT hr = record_call("Environment.CreateCoreWebView2Controller"); FAILED(hr)) return hr;
    return start_controller(parent, handler, std::nullopt);
  }
  HRESULT CreateCoreWebView2ControllerOptions(ICoreWebView2ControllerOptions** options) override {
    if (HRESULT hr = record_call("Environment.CreateCoreWebView2ControllerOptions"); FAILED(hr)) return hr;
    *options = make<ControllerOptions>().Detach();
    return S_OK;
  }
  HRESULT CreateCoreWebView2ControllerWithOptions(
      HWND parent, ICoreWebView2ControllerOptions* options,
      ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override {
    if (HRESULT hr = record_call("Environment.CreateCoreWebView2ControllerWithOptions"); FAILED(hr)) return hr;
    // Goes down in two steps, first to the most derived interface and then to the class. A null
    // pointer stays null through both, so a host may pass no options; any other pointer must come
    // from CreateCoreWebView2ControllerOptions.
    auto* fake = static_cast<ControllerOptions*>(static_cast<ICoreWebView2ControllerOptions3*>(options));
    return start_controller(parent, handler, fake ? fake->background : std::nullopt);
  }
  // Reads the whole stream now, from its current position, so the host may release or change it
  // once this returns. A null reason or null headers become empty text, while a null stream leaves
  // the response without a body.
  HRESULT CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                                    ICoreWebView2WebResourceResponse** response) override {
    if (HRESULT hr = record_call("Environment.CreateWebResourceResponse", fmt::format("{},{}", status, w(reason)));
        FAILED(hr))
      return hr;
    *response =
        make<WebResourceResponse>(status, reason ? reason : L"", headers ? headers : L"", read_all(content)).Detach();
    return S_OK;
  }
  // The header text is journaled and not parsed: the request starts with an empty header list. The
  // stream is kept by reference and not read here.
  HRESULT CreateWebResourceRequest(LPCWSTR uri, LPCWSTR method, IStream* post_data, LPCWSTR headers,
                                   ICoreWebView2WebResourceRequest** request) override {
    if (HRESULT hr =
            record_call("Environment.CreateWebResourceRequest", fmt::format("{},{},{}", w(uri), w(method), w(headers)));
        FAILED(hr))
      return hr;
    *request = make<WebResourceRequest>(uri, method, HeaderList{}, ComPtr<IStream>(post_data)).Detach();
    return S_OK;
  }

 private:
  HRESULT start_controller(HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler,
                           std::optional<COREWEBVIEW2_COLOR> background) {
    // A bad parent fails the call itself, and then no completion follows. The host must treat a
    // failed return and a failed completion as two separate outcomes.
    if (!IsWindow(parent)) return HRESULT_FROM_WIN32(ERROR_INVALID_WINDOW_HANDLE);
    ComPtr<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler> keep(handler);
    // The window handle is captured by value and may name a destroyed window by the time this
    // runs; the callback therefore tests it again.
    post_completion("Controller.Completed", [keep, parent, background] {
      auto result = completion_result("Controller.Completed");
      ComPtr<Controller> controller;
      // Three cases: a good outcome with a living parent, or with the outlive switch on, makes a
      // controller. A good outcome with a dead parent turns into an error below. An injected
      // failure or a missing object passes through as it is.
      if (SUCCEEDED(result.result) && result.with_object && (IsWindow(parent) || controllers_outlive_their_window())) {
        controller = make<Controller>(parent);
        // Applied before the handler sees the controller, so the host never finds the page without
        // the colour it asked for.
        if (background) controller->start_with_background(*background);
      } else if (SUCCEEDED(result.result) && result.with_object) {
        result.result = HRESULT_FROM_WIN32(ERROR_INVALID_WINDOW_HANDLE);
      }
      // The pointer is null unless a controller was made. The local reference ends with this
      // callback, so a handler that keeps the controller must add its own.
      keep->Invoke(result.result, controller.Get());
    });
    return S_OK;
  }
};

}  // namespace
}  // namespace webview2_fake::detail

using namespace webview2_fake::detail;

HRESULT CreateCoreWebView2EnvironmentWithOptions(LPCWSTR browser_executable_folder, LPCWSTR user_data_folder,
                                                 ICoreWebView2EnvironmentOptions* environment_options,
                                                 ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  // The journal line carries the user data folder and no other argument. An injected failure
  // returns here, before the environment is recorded or a completion posted.
  if (HRESULT hr = record_call("CreateCoreWebView2EnvironmentWithOptions", w(user_data_folder)); FAILED(hr)) return hr;
  if (!handler) return E_POINTER;
  webview2_fake::testing::Environment environment;
  environment.user_data_folder = user_data_folder ? user_data_folder : L"";
  if (environment_options) {
    ComPtr<ICoreWebView2EnvironmentOptions8> options;
    // Options that don't answer for the newest interface are passed over, and the record keeps its
    // defaults.
    if (SUCCEEDED(environment_options->QueryInterface(IID_PPV_ARGS(options.GetAddressOf())))) {
      // Reads the fields directly, as the engine's side of the options. The cast expects the SDK
      // class itself; another implementation of the interface would not fit.
      auto* fake = static_cast<CoreWebView2EnvironmentOptions*>(options.Get());
      environment.additional_browser_arguments = fake->additional_browser_arguments;
      environment.language = fake->language;
      environment.are_browser_extensions_enabled = fake->are_browser_extensions_enabled;
      environment.scroll_bar_style = fake->scroll_bar_style;
    }
  }
  // Recorded when the call is made, so environments() lists it even if the completion later fails
  // or stays held.
  add_environment(environment);
  ComPtr<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler> keep(handler);
  post_completion("Environment.Completed", [keep] {
    auto result = completion_result("Environment.Completed");
    ComPtr<EnvironmentImpl> created;
    // Made when the callback runs, on the thread that asked for it. Object notes that thread and
    // compares it at the last release.
    if (SUCCEEDED(result.result) && result.with_object) created = make<EnvironmentImpl>();
    // On failure, or without an object, the handler gets a null environment next to the result and
    // must check both.
    keep->Invoke(result.result, created.Get());
  });
  return S_OK;
}

// The first parameter, the browser folder, is ignored: the answer comes from the version the test
// has set. On success the caller frees the string with CoTaskMemFree.
HRESULT GetAvailableCoreWebView2BrowserVersionString(LPCWSTR, LPWSTR* version_info) {
  if (HRESULT hr = record_call("GetAvailableCoreWebView2BrowserVersionString"); FAILED(hr)) return hr;
  auto version = runtime_version();
  // Returns without touching version_info, so the caller must look at the result before the
  // pointer.
  if (!version) return HRESULT_FROM_WIN32(2);  // ERROR_FILE_NOT_FOUND: no runtime installed
  *version_info = co_task_string(*version);
  return S_OK;
}
