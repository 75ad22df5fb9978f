// The one error type of the WebView2 host layer.
#pragma once

#include <cstdint>
#include <string>

namespace wevel {

// A failed platform call: its HRESULT (for Win32 calls, the last error as an
// HRESULT) and the system's message for it.
struct PlatformError {
  std::int32_t code = 0;
  std::string message;

  static PlatformError from_hresult(std::int32_t code);
  // The calling thread's last Win32 error; a call that failed without
  // setting one still gives an error value (E_FAIL).
  static PlatformError from_last_error();

  std::string display() const;  // "Unspecified error (0x80004005)"
  std::string debug() const;    // "PlatformError { code: 0x80004005, message: \"Unspecified error\" }"
  friend bool operator==(const PlatformError&, const PlatformError&) = default;
};

class WevelError {
 public:
  enum class Kind : std::uint8_t {
    InitScriptError,
    RpcScriptError,
    NulError,
    ReceiverError,
    SenderError,
    MessageSender,
    Io,
    WebView2Error,
    HttpError,
    ProxyEndpointCreationFailed,
    WindowHandleError,
    UnsupportedWindowHandle,
    Utf8Error,
    NotMainThread,
    CustomProtocolTaskInvalid,
    UrlSchemeRegisterError,
    DuplicateCustomProtocol,
    ContextDuplicateCustomProtocol,
    // A script was handed over before the page exists; it did not run.
    NotReady,
  };

  static WevelError webview2(PlatformError error);
  static WevelError webview2(std::int32_t hresult) { return webview2(PlatformError::from_hresult(hresult)); }
  static WevelError last_error() { return webview2(PlatformError::from_last_error()); }
  static WevelError io(std::string text);
  static WevelError http(std::string text);
  static WevelError window_handle(std::string text);
  static WevelError duplicate_custom_protocol(std::string scheme);
  static WevelError with_texts(Kind kind, std::string first = {}, std::string second = {});
  static WevelError of(Kind kind) { return with_texts(kind); }

  Kind kind() const noexcept { return kind_; }
  // The HRESULT of a WebView2Error, else 0.
  std::int32_t hresult() const noexcept { return platform_.code; }
  const PlatformError& platform() const noexcept { return platform_; }
  const std::string& text() const noexcept { return first_; }

  std::string display() const;
  std::string debug() const;
  friend bool operator==(const WevelError&, const WevelError&) = default;

 private:
  Kind kind_ = Kind::InitScriptError;
  std::string first_;
  std::string second_;
  PlatformError platform_;
};

std::string_view kind_name(WevelError::Kind kind) noexcept;

}  // namespace wevel
