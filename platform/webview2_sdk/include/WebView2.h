// The project's WebView2 declarations, under the SDK header's name: the real
// interface, method and constant names, reduced to the methods the host layer
// calls, over the system's COM types (<objbase.h>, <windows.h>). Strings
// returned through LPWSTR* are CoTaskMemAlloc'ed; the caller frees them with
// CoTaskMemFree.
//
// Not yet the SDK's binary interface: the interface ids are the project's own
// and the method tables are cut down, so on Windows they reach no real engine
// (the loader there declines, src/loader_windows.cpp). On Linux the stand-in
// engine (platform/webview2_fake) implements them.
#pragma once

#include <objbase.h>
#include <windows.h>

#pragma GCC visibility push(default)

// The project's interface ids: a family number and a serial, one per interface.
#define WEBVIEW2_INTERFACE_ID(type, serial) \
  __CRT_UUID_DECL(type, serial, 0x5732, 0x5348, 0x49, 0x4D, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01)

struct EventRegistrationToken {
  INT64 value;
};

struct COREWEBVIEW2_COLOR {
  BYTE A;
  BYTE R;
  BYTE G;
  BYTE B;
};

enum COREWEBVIEW2_MOVE_FOCUS_REASON {
  COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC = 0,
  COREWEBVIEW2_MOVE_FOCUS_REASON_NEXT = 1,
  COREWEBVIEW2_MOVE_FOCUS_REASON_PREVIOUS = 2,
};
enum COREWEBVIEW2_WEB_RESOURCE_CONTEXT { COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL = 0 };
enum COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS {
  COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_NONE = 0,
  COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_DOCUMENT = 1,
  COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_SHARED_WORKER = 2,
  COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_SERVICE_WORKER = 4,
  COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_ALL = 0xFFFFFFFF,
};
enum COREWEBVIEW2_PREFERRED_COLOR_SCHEME {
  COREWEBVIEW2_PREFERRED_COLOR_SCHEME_AUTO = 0,
  COREWEBVIEW2_PREFERRED_COLOR_SCHEME_LIGHT = 1,
  COREWEBVIEW2_PREFERRED_COLOR_SCHEME_DARK = 2,
};
enum COREWEBVIEW2_PERMISSION_KIND {
  COREWEBVIEW2_PERMISSION_KIND_UNKNOWN_PERMISSION = 0,
  COREWEBVIEW2_PERMISSION_KIND_MICROPHONE = 1,
  COREWEBVIEW2_PERMISSION_KIND_CAMERA = 2,
  COREWEBVIEW2_PERMISSION_KIND_GEOLOCATION = 3,
  COREWEBVIEW2_PERMISSION_KIND_NOTIFICATIONS = 4,
  COREWEBVIEW2_PERMISSION_KIND_OTHER_SENSORS = 5,
  COREWEBVIEW2_PERMISSION_KIND_CLIPBOARD_READ = 6,
};
enum COREWEBVIEW2_PERMISSION_STATE {
  COREWEBVIEW2_PERMISSION_STATE_DEFAULT = 0,
  COREWEBVIEW2_PERMISSION_STATE_ALLOW = 1,
  COREWEBVIEW2_PERMISSION_STATE_DENY = 2,
};
enum COREWEBVIEW2_DOWNLOAD_STATE {
  COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS = 0,
  COREWEBVIEW2_DOWNLOAD_STATE_INTERRUPTED = 1,
  COREWEBVIEW2_DOWNLOAD_STATE_COMPLETED = 2,
};
enum COREWEBVIEW2_SCROLLBAR_STYLE {
  COREWEBVIEW2_SCROLLBAR_STYLE_DEFAULT = 0,
  COREWEBVIEW2_SCROLLBAR_STYLE_FLUENT_OVERLAY = 1,
};

struct ICoreWebView2;
struct ICoreWebView2Controller;
struct ICoreWebView2Environment;
struct ICoreWebView2DownloadOperation;
struct ICoreWebView2BrowserExtension;
struct ICoreWebView2WebResourceRequest;
struct ICoreWebView2WebResourceResponse;
struct ICoreWebView2ContentLoadingEventArgs;
struct ICoreWebView2NavigationCompletedEventArgs;
struct ICoreWebView2NavigationStartingEventArgs;
struct ICoreWebView2NewWindowRequestedEventArgs;
struct ICoreWebView2DownloadStartingEventArgs;
struct ICoreWebView2WebMessageReceivedEventArgs;
struct ICoreWebView2WebResourceRequestedEventArgs;
struct ICoreWebView2PermissionRequestedEventArgs;

// ---- Handlers -------------------------------------------------------------------

#define WEBVIEW2_HANDLER(name, serial, ...)  \
  struct name : IUnknown {                   \
    virtual HRESULT Invoke(__VA_ARGS__) = 0; \
  };                                         \
  WEBVIEW2_INTERFACE_ID(name, serial)

WEBVIEW2_HANDLER(ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, 1, HRESULT, ICoreWebView2Environment*)
WEBVIEW2_HANDLER(ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, 2, HRESULT, ICoreWebView2Controller*)
WEBVIEW2_HANDLER(ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler, 3, HRESULT, LPCWSTR)
WEBVIEW2_HANDLER(ICoreWebView2ExecuteScriptCompletedHandler, 4, HRESULT, LPCWSTR)
WEBVIEW2_HANDLER(ICoreWebView2WindowCloseRequestedEventHandler, 5, ICoreWebView2*, IUnknown*)
WEBVIEW2_HANDLER(ICoreWebView2DocumentTitleChangedEventHandler, 6, ICoreWebView2*, IUnknown*)
WEBVIEW2_HANDLER(ICoreWebView2ContentLoadingEventHandler, 7, ICoreWebView2*, ICoreWebView2ContentLoadingEventArgs*)
WEBVIEW2_HANDLER(ICoreWebView2NavigationCompletedEventHandler, 8, ICoreWebView2*,
                 ICoreWebView2NavigationCompletedEventArgs*)
WEBVIEW2_HANDLER(ICoreWebView2NavigationStartingEventHandler, 9, ICoreWebView2*,
                 ICoreWebView2NavigationStartingEventArgs*)
WEBVIEW2_HANDLER(ICoreWebView2NewWindowRequestedEventHandler, 10, ICoreWebView2*,
                 ICoreWebView2NewWindowRequestedEventArgs*)
WEBVIEW2_HANDLER(ICoreWebView2DownloadStartingEventHandler, 11, ICoreWebView2*, ICoreWebView2DownloadStartingEventArgs*)
WEBVIEW2_HANDLER(ICoreWebView2StateChangedEventHandler, 12, ICoreWebView2DownloadOperation*, IUnknown*)
WEBVIEW2_HANDLER(ICoreWebView2WebMessageReceivedEventHandler, 13, ICoreWebView2*,
                 ICoreWebView2WebMessageReceivedEventArgs*)
WEBVIEW2_HANDLER(ICoreWebView2WebResourceRequestedEventHandler, 14, ICoreWebView2*,
                 ICoreWebView2WebResourceRequestedEventArgs*)
WEBVIEW2_HANDLER(ICoreWebView2PermissionRequestedEventHandler, 15, ICoreWebView2*,
                 ICoreWebView2PermissionRequestedEventArgs*)
WEBVIEW2_HANDLER(ICoreWebView2ProfileAddBrowserExtensionCompletedHandler, 16, HRESULT, ICoreWebView2BrowserExtension*)

#undef WEBVIEW2_HANDLER

// ---- Environment ------------------------------------------------------------------

struct ICoreWebView2EnvironmentOptions : IUnknown {
  virtual HRESULT put_AdditionalBrowserArguments(LPCWSTR value) = 0;
  virtual HRESULT put_Language(LPCWSTR value) = 0;
};
WEBVIEW2_INTERFACE_ID(ICoreWebView2EnvironmentOptions, 20)
struct ICoreWebView2EnvironmentOptions6 : ICoreWebView2EnvironmentOptions {
  virtual HRESULT put_AreBrowserExtensionsEnabled(BOOL value) = 0;
};
WEBVIEW2_INTERFACE_ID(ICoreWebView2EnvironmentOptions6, 21)
struct ICoreWebView2EnvironmentOptions8 : ICoreWebView2EnvironmentOptions6 {
  virtual HRESULT put_ScrollBarStyle(COREWEBVIEW2_SCROLLBAR_STYLE value) = 0;
};
WEBVIEW2_INTERFACE_ID(ICoreWebView2EnvironmentOptions8, 22)

struct ICoreWebView2ControllerOptions : IUnknown {
  virtual HRESULT put_IsInPrivateModeEnabled(BOOL value) = 0;
};
WEBVIEW2_INTERFACE_ID(ICoreWebView2ControllerOptions, 23)
struct ICoreWebView2ControllerOptions3 : ICoreWebView2ControllerOptions {
  virtual HRESULT put_DefaultBackgroundColor(COREWEBVIEW2_COLOR value) = 0;
};
WEBVIEW2_INTERFACE_ID(ICoreWebView2ControllerOptions3, 24)

struct ICoreWebView2Environment : IUnknown {
  virtual HRESULT CreateCoreWebView2Controller(HWND parent,
                                               ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) = 0;
  virtual HRESULT CreateWebResourceResponse(IStream* content, int status_code, LPCWSTR reason_phrase, LPCWSTR headers,
                                            ICoreWebView2WebResourceResponse** response) = 0;
};
WEBVIEW2_INTERFACE_ID(ICoreWebView2Environment, 30)
struct ICoreWebView2Environment2 : ICoreWebView2Environment {
  virtual HRESULT CreateWebResourceRequest(LPCWSTR uri, LPCWSTR method, IStream* post_data, LPCWSTR headers,
                                           ICoreWebView2WebResourceRequest** request) = 0;
};
WEBVIEW2_INTERFACE_ID(ICoreWebView2Environment2, 31)
struct ICoreWebView2Environment10 : ICoreWebView2Environment2 {
  virtual HRESULT CreateCoreWebView2ControllerOptions(ICoreWebView2ControllerOptions** options) = 0;
  virtual HRESULT CreateCoreWebView2ControllerWithOptions(
      HWND parent, ICoreWebView2ControllerOptions* options,
      ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) = 0;
};
WEBVIEW2_INTERFACE_ID(ICoreWebView2Environment10, 32)

// ---- Controller -------------------------------------------------------------------

struct ICoreWebView2Controller : IUnknown {
  virtual HRESULT get_CoreWebView2(ICoreWebView2** webview) = 0;
  virtual HRESULT put_IsVisible(BOOL value) = 0;
  virtual HRESULT put_Bounds(RECT bounds) = 0;
  virtual HRESULT MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON reason) = 0;
  virtual HRESULT Close() = 0;
};
WEBVIEW2_INTERFACE_ID(ICoreWebView2Controller, 40)
struct ICoreWebView2Controller2 : ICoreWebView2Controller {
  virtual HRESULT put_DefaultBackgroundColor(COREWEBVIEW2_COLOR value) = 0;
};
WEBVIEW2_INTERFACE_ID(ICoreWebView2Controller2, 41)
struct ICoreWebView2Controller4 : ICoreWebView2Controller2 {
  virtual HRESULT put_AllowExternalDrop(BOOL value) = 0;
};
WEBVIEW2_INTERFACE_ID(ICoreWebView2Controller4, 42)

// ---- Settings ------------------------------------------------------------------------

struct ICoreWebView2Settings : IUnknown {
  virtual HRESULT put_IsScriptEnabled(BOOL value) = 0;
  virtual HRESULT put_AreDefaultContextMenusEnabled(BOOL value) = 0;
  virtual HRESULT put_IsStatusBarEnabled(BOOL value) = 0;
  virtual HRESULT put_AreDevToolsEnabled(BOOL value) = 0;
  virtual HRESULT put_IsZoomControlEnabled(BOOL value) = 0;
};
WEBVIEW2_INTERFACE_ID(ICoreWebView2Settings, 50)
struct ICoreWebView2Settings2 : ICoreWebView2Settings {
  virtual HRESULT put_UserAgent(LPCWSTR value) = 0;
};
WEBVIEW2_INTERFACE_ID(ICoreWebView2Settings2, 52)
struct ICoreWebView2Settings3 : ICoreWebView2Settings2 {
  virtual HRESULT put_AreBrowserAcceleratorKeysEnabled(BOOL value) = 0;
};
WEBVIEW2_INTERFACE_ID(ICoreWebView2Settings3, 53)
struct ICoreWebView2Settings4 : ICoreWebView2Settings3 {
  virtual HRESULT put_IsGeneralAutofillEnabled(BOOL value) = 0;
};
WEBVIEW2_INTERFACE_ID(ICoreWebView2Settings4, 54)
struct ICoreWebView2Settings5 : ICoreWebView2Settings4 {
  virtual HRESULT put_IsPinchZoomEnabled(BOOL value) = 0;
};
WEBVIEW2_INTERFACE_ID(ICoreWebView2Settings5, 55)
struct ICoreWebView2Settings6 : ICoreWebView2Settings5 {
  virtual HRESULT put_IsSwipeNavigationEnabled(BOOL value) = 0;
};
WEBVIEW2_INTERFACE_ID(ICoreWebView2Settings6, 56)
struct ICoreWebView2Settings9 : ICoreWebView2Settings6 {
  virtual HRESULT put_IsNonClientRegionSupportEnabled(BOOL value) = 0;
};
WEBVIEW2_INTERFACE_ID(ICoreWebView2Settings9, 59)

// ---- Profile -------------------------------------------------------------------------

struct ICoreWebView2BrowserExtension : IUnknown {};
WEBVIEW2_INTERFACE_ID(ICoreWebView2BrowserExtension, 60)
struct ICoreWebView2Profile : IUnknown {
  virtual HRESULT put_PreferredColorScheme(COREWEBVIEW2_PREFERRED_COLOR_SCHEME value) = 0;
};
WEBVIEW2_INTERFACE_ID(ICoreWebView2Profile, 61)
struct ICoreWebView2Profile7 : ICoreWebView2Profile {
  virtual HRESULT AddBrowserExtension(LPCWSTR extension_folder_path,
                                      ICoreWebView2ProfileAddBrowserExtensionCompletedHandler* handler) = 0;
};
WEBVIEW2_INTERFACE_ID(ICoreWebView2Profile7, 67)

// ---- Requests, responses and event arguments ------------------------------------------

struct ICoreWebView2Deferral : IUnknown {
  virtual HRESULT Complete() = 0;
};
WEBVIEW2_INTERFACE_ID(ICoreWebView2Deferral, 70)
struct ICoreWebView2HttpHeadersCollectionIterator : IUnknown {
  virtual HRESULT GetCurrentHeader(LPWSTR* name, LPWSTR* value) = 0;
  virtual HRESULT get_HasCurrentHeader(BOOL* has_current) = 0;
  virtual HRESULT MoveNext(BOOL* has_next) = 0;
};
WEBVIEW2_INTERFACE_ID(ICoreWebView2HttpHeadersCollectionIterator, 71)
struct ICoreWebView2HttpRequestHeaders : IUnknown {
  virtual HRESULT GetIterator(ICoreWebView2HttpHeadersCollectionIterator** iterator) = 0;
};
WEBVIEW2_INTERFACE_ID(ICoreWebView2HttpRequestHeaders, 72)
struct ICoreWebView2WebResourceRequest : IUnknown {
  virtual HRESULT get_Uri(LPWSTR* uri) = 0;
  virtual HRESULT get_Method(LPWSTR* method) = 0;
  virtual HRESULT get_Content(IStream** content) = 0;
  virtual HRESULT get_Headers(ICoreWebView2HttpRequestHeaders** headers) = 0;
};
WEBVIEW2_INTERFACE_ID(ICoreWebView2WebResourceRequest, 73)
struct ICoreWebView2WebResourceResponse : IUnknown {
  virtual HRESULT get_StatusCode(int* status_code) = 0;
  virtual HRESULT get_ReasonPhrase(LPWSTR* reason_phrase) = 0;
  virtual HRESULT get_Content(IStream** content) = 0;
};
WEBVIEW2_INTERFACE_ID(ICoreWebView2WebResourceResponse, 74)
struct ICoreWebView2WebResourceRequestedEventArgs : IUnknown {
  virtual HRESULT get_Request(ICoreWebView2WebResourceRequest** request) = 0;
  virtual HRESULT get_Response(ICoreWebView2WebResourceResponse** response) = 0;
  virtual HRESULT put_Response(ICoreWebView2WebResourceResponse* response) = 0;
  virtual HRESULT GetDeferral(ICoreWebView2Deferral** deferral) = 0;
};
WEBVIEW2_INTERFACE_ID(ICoreWebView2WebResourceRequestedEventArgs, 75)
struct ICoreWebView2WebMessageReceivedEventArgs : IUnknown {
  virtual HRESULT get_Source(LPWSTR* source) = 0;
  virtual HRESULT TryGetWebMessageAsString(LPWSTR* message) = 0;
};
WEBVIEW2_INTERFACE_ID(ICoreWebView2WebMessageReceivedEventArgs, 76)
struct ICoreWebView2NavigationStartingEventArgs : IUnknown {
  virtual HRESULT get_Uri(LPWSTR* uri) = 0;
  virtual HRESULT put_Cancel(BOOL cancel) = 0;
};
WEBVIEW2_INTERFACE_ID(ICoreWebView2NavigationStartingEventArgs, 77)
struct ICoreWebView2ContentLoadingEventArgs : IUnknown {
  virtual HRESULT get_IsErrorPage(BOOL* is_error_page) = 0;
};
WEBVIEW2_INTERFACE_ID(ICoreWebView2ContentLoadingEventArgs, 78)
struct ICoreWebView2NavigationCompletedEventArgs : IUnknown {
  virtual HRESULT get_IsSuccess(BOOL* is_success) = 0;
};
WEBVIEW2_INTERFACE_ID(ICoreWebView2NavigationCompletedEventArgs, 79)
struct ICoreWebView2WindowFeatures : IUnknown {
  virtual HRESULT get_HasPosition(BOOL* value) = 0;
  virtual HRESULT get_HasSize(BOOL* value) = 0;
  virtual HRESULT get_Left(UINT32* value) = 0;
  virtual HRESULT get_Top(UINT32* value) = 0;
  virtual HRESULT get_Width(UINT32* value) = 0;
  virtual HRESULT get_Height(UINT32* value) = 0;
};
WEBVIEW2_INTERFACE_ID(ICoreWebView2WindowFeatures, 80)
struct ICoreWebView2NewWindowRequestedEventArgs : IUnknown {
  virtual HRESULT get_Uri(LPWSTR* uri) = 0;
  virtual HRESULT put_NewWindow(ICoreWebView2* new_window) = 0;
  virtual HRESULT put_Handled(BOOL handled) = 0;
  virtual HRESULT GetDeferral(ICoreWebView2Deferral** deferral) = 0;
  virtual HRESULT get_WindowFeatures(ICoreWebView2WindowFeatures** features) = 0;
};
WEBVIEW2_INTERFACE_ID(ICoreWebView2NewWindowRequestedEventArgs, 81)
struct ICoreWebView2DownloadOperation : IUnknown {
  virtual HRESULT get_Uri(LPWSTR* uri) = 0;
  virtual HRESULT get_ResultFilePath(LPWSTR* path) = 0;
  virtual HRESULT get_State(COREWEBVIEW2_DOWNLOAD_STATE* state) = 0;
  virtual HRESULT add_StateChanged(ICoreWebView2StateChangedEventHandler* handler, EventRegistrationToken* token) = 0;
};
WEBVIEW2_INTERFACE_ID(ICoreWebView2DownloadOperation, 82)
struct ICoreWebView2DownloadStartingEventArgs : IUnknown {
  virtual HRESULT get_DownloadOperation(ICoreWebView2DownloadOperation** operation) = 0;
  virtual HRESULT put_Cancel(BOOL cancel) = 0;
  virtual HRESULT get_ResultFilePath(LPWSTR* path) = 0;
  virtual HRESULT put_ResultFilePath(LPCWSTR path) = 0;
  virtual HRESULT put_Handled(BOOL handled) = 0;
};
WEBVIEW2_INTERFACE_ID(ICoreWebView2DownloadStartingEventArgs, 83)
struct ICoreWebView2PermissionRequestedEventArgs : IUnknown {
  virtual HRESULT get_PermissionKind(COREWEBVIEW2_PERMISSION_KIND* kind) = 0;
  virtual HRESULT put_State(COREWEBVIEW2_PERMISSION_STATE state) = 0;
};
WEBVIEW2_INTERFACE_ID(ICoreWebView2PermissionRequestedEventArgs, 84)

// ---- The web view ---------------------------------------------------------------------

struct ICoreWebView2 : IUnknown {
  virtual HRESULT get_Settings(ICoreWebView2Settings** settings) = 0;
  virtual HRESULT get_Source(LPWSTR* uri) = 0;
  virtual HRESULT Navigate(LPCWSTR uri) = 0;
  virtual HRESULT NavigateToString(LPCWSTR html_content) = 0;
  virtual HRESULT add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* handler,
                                         EventRegistrationToken* token) = 0;
  virtual HRESULT add_ContentLoading(ICoreWebView2ContentLoadingEventHandler* handler,
                                     EventRegistrationToken* token) = 0;
  virtual HRESULT add_NavigationCompleted(ICoreWebView2NavigationCompletedEventHandler* handler,
                                          EventRegistrationToken* token) = 0;
  virtual HRESULT AddScriptToExecuteOnDocumentCreated(
      LPCWSTR javascript, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) = 0;
  virtual HRESULT ExecuteScript(LPCWSTR javascript, ICoreWebView2ExecuteScriptCompletedHandler* handler) = 0;
  virtual HRESULT add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* handler,
                                         EventRegistrationToken* token) = 0;
  virtual HRESULT add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* handler,
                                         EventRegistrationToken* token) = 0;
  virtual HRESULT add_DocumentTitleChanged(ICoreWebView2DocumentTitleChangedEventHandler* handler,
                                           EventRegistrationToken* token) = 0;
  virtual HRESULT get_DocumentTitle(LPWSTR* title) = 0;
  virtual HRESULT AddWebResourceRequestedFilter(LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) = 0;
  virtual HRESULT add_WebResourceRequested(ICoreWebView2WebResourceRequestedEventHandler* handler,
                                           EventRegistrationToken* token) = 0;
  virtual HRESULT add_WindowCloseRequested(ICoreWebView2WindowCloseRequestedEventHandler* handler,
                                           EventRegistrationToken* token) = 0;
  virtual HRESULT add_PermissionRequested(ICoreWebView2PermissionRequestedEventHandler* handler,
                                          EventRegistrationToken* token) = 0;
};
WEBVIEW2_INTERFACE_ID(ICoreWebView2, 90)
struct ICoreWebView2_2 : ICoreWebView2 {
  virtual HRESULT NavigateWithWebResourceRequest(ICoreWebView2WebResourceRequest* request) = 0;
};
WEBVIEW2_INTERFACE_ID(ICoreWebView2_2, 92)
struct ICoreWebView2_4 : ICoreWebView2_2 {
  virtual HRESULT add_DownloadStarting(ICoreWebView2DownloadStartingEventHandler* handler,
                                       EventRegistrationToken* token) = 0;
};
WEBVIEW2_INTERFACE_ID(ICoreWebView2_4, 94)
struct ICoreWebView2_13 : ICoreWebView2_4 {
  virtual HRESULT get_Profile(ICoreWebView2Profile** profile) = 0;
};
WEBVIEW2_INTERFACE_ID(ICoreWebView2_13, 113)
struct ICoreWebView2_22 : ICoreWebView2_13 {
  virtual HRESULT AddWebResourceRequestedFilterWithRequestSourceKinds(
      LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context,
      COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS request_source_kinds) = 0;
};
WEBVIEW2_INTERFACE_ID(ICoreWebView2_22, 122)

// ---- The loader ------------------------------------------------------------------------

// Starts creating an environment; the handler is invoked later from the
// calling thread's message loop.
HRESULT CreateCoreWebView2EnvironmentWithOptions(LPCWSTR browser_executable_folder, LPCWSTR user_data_folder,
                                                 ICoreWebView2EnvironmentOptions* environment_options,
                                                 ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);
HRESULT GetAvailableCoreWebView2BrowserVersionString(LPCWSTR browser_executable_folder, LPWSTR* version_info);

#pragma GCC visibility pop
