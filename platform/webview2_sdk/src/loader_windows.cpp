// The WebView2 loader of the Windows library, for now: the declarations in
// WebView2.h are not yet the SDK's binary interface (their interface ids are
// the project's own), so no installed engine could be spoken to through them.
// Every environment is declined at once, and the editor reports that it
// cannot be created.
#include <WebView2.h>

HRESULT CreateCoreWebView2EnvironmentWithOptions(LPCWSTR, LPCWSTR, ICoreWebView2EnvironmentOptions*,
                                                 ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*) {
  return HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED);
}

HRESULT GetAvailableCoreWebView2BrowserVersionString(LPCWSTR, LPWSTR* version_info) {
  if (version_info) *version_info = nullptr;
  return HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED);
}
