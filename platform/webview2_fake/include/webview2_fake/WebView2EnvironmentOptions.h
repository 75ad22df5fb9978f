// The SDK's implementation of the environment options: every option starts
// at the SDK's default. Create with Microsoft::WRL::Make<CoreWebView2EnvironmentOptions>().
#pragma once

#include <atomic>
#include <string>

#include "webview2_fake/WebView2.h"

#pragma GCC visibility push(default)

class CoreWebView2EnvironmentOptions final : public ICoreWebView2EnvironmentOptions8 {
 public:
  HRESULT QueryInterface(REFIID riid, void** object) override;
  ULONG AddRef() override { return ++count_; }
  ULONG Release() override;

  HRESULT put_AdditionalBrowserArguments(LPCWSTR value) override;
  HRESULT put_Language(LPCWSTR value) override;
  HRESULT put_AreBrowserExtensionsEnabled(BOOL value) override;
  HRESULT put_ScrollBarStyle(COREWEBVIEW2_SCROLLBAR_STYLE value) override;

  // Read by the engine when it creates the environment.
  std::wstring additional_browser_arguments;
  std::wstring language;
  bool are_browser_extensions_enabled = false;
  COREWEBVIEW2_SCROLLBAR_STYLE scroll_bar_style = COREWEBVIEW2_SCROLLBAR_STYLE_DEFAULT;
  bool exclusive_user_data_folder_access = false;
  bool is_custom_crash_reporting_enabled = false;
  bool enable_tracking_prevention = true;
  bool allow_single_sign_on_using_os_primary_account = false;

 private:
  ~CoreWebView2EnvironmentOptions() = default;
  std::atomic<ULONG> count_{1};
};

#pragma GCC visibility pop
