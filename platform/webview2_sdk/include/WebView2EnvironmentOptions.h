// The SDK's implementation of the environment options, in its header as the
// SDK has it: every option starts at the SDK's default. Create with
// `new CoreWebView2EnvironmentOptions` (one reference, the caller's).
#pragma once

#include <atomic>
#include <string>

#include "WebView2.h"

class CoreWebView2EnvironmentOptions final : public ICoreWebView2EnvironmentOptions8 {
 public:
  HRESULT QueryInterface(REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (riid == __uuidof(IUnknown) || riid == __uuidof(ICoreWebView2EnvironmentOptions) ||
        riid == __uuidof(ICoreWebView2EnvironmentOptions6) || riid == __uuidof(ICoreWebView2EnvironmentOptions8)) {
      *object = static_cast<ICoreWebView2EnvironmentOptions8*>(this);
      AddRef();
      return S_OK;
    }
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++count_; }
  ULONG Release() override {
    const ULONG left = --count_;
    if (left == 0) delete this;
    return left;
  }

  HRESULT put_AdditionalBrowserArguments(LPCWSTR value) override {
    additional_browser_arguments = value ? value : L"";
    return S_OK;
  }
  HRESULT put_Language(LPCWSTR value) override {
    language = value ? value : L"";
    return S_OK;
  }
  HRESULT put_AreBrowserExtensionsEnabled(BOOL value) override {
    are_browser_extensions_enabled = value != FALSE;
    return S_OK;
  }
  HRESULT put_ScrollBarStyle(COREWEBVIEW2_SCROLLBAR_STYLE value) override {
    scroll_bar_style = value;
    return S_OK;
  }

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
