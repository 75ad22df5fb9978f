/*
 * Turns platform error codes and the layer's own failures into values that carry a kind and texts,
 * and renders them in two forms. A Win32 error is first converted to an HRESULT, then looked up in
 * a fixed table, and the resulting PlatformError can be wrapped in a WevelError. The display form
 * is a sentence for people, while the debug form names the kind and quotes the stored texts. The
 * kind decides which stored fields are read, so a new kind needs a case in the name and display
 * switches, and one in the debug switch if it carries text.
 */
#include "wevel/error.hpp"

#include <fmt/format.h>
#include <objbase.h>

#include <array>
#include <utility>

namespace wevel {
namespace {

// Codes are unsigned here so that the table can use the usual 0x8... notation, while PlatformError
// passes them as signed 32-bit values.
struct KnownMessage {
  std::uint32_t code;
  std::string_view text;
};

// The system messages of the HRESULTs this layer meets.
constexpr std::array kKnownMessages{
    KnownMessage{0x00000000u, "The operation completed successfully."},
    KnownMessage{0x80004001u, "Not implemented"},
    KnownMessage{0x80004002u, "No such interface supported"},
    KnownMessage{0x80004003u, "Invalid pointer"},
    KnownMessage{0x80004004u, "Operation aborted"},
    KnownMessage{0x80004005u, "Unspecified error"},
    KnownMessage{0x8000FFFFu, "Catastrophic failure"},
    KnownMessage{0x80070005u, "Access is denied."},
    KnownMessage{0x80070002u, "The system cannot find the file specified."},
    KnownMessage{0x80070008u, "Not enough memory resources are available to process this command."},
    KnownMessage{0x8007000Eu, "Not enough memory resources are available to complete this operation."},
    KnownMessage{0x80070057u, "The parameter is incorrect."},
    KnownMessage{0x80070578u, "Invalid window handle."},
    KnownMessage{0x8007139Fu, "The group or resource is not in the correct state to perform the requested operation."},
    KnownMessage{0x80040100u, "Invalid window handle"},
    KnownMessage{0x80040101u, "Invalid window handle"},
    KnownMessage{0x80040102u, "Invalid window handle"},
    KnownMessage{0x80040064u, "Invalid FORMATETC structure"},
    KnownMessage{0x80070490u, "Element not found."},
};

// Searches the table from the start and returns an empty view when the code is not listed. The
// cast makes both sides unsigned: -2147467259 is compared as 0x80004005 and gives "Unspecified
// error".
std::string_view known_message(std::int32_t code) {
  for (const auto& known : kKnownMessages) {
    if (known.code == static_cast<std::uint32_t>(code)) return known.text;
  }
  return {};
}

}  // namespace

PlatformError PlatformError::from_hresult(std::int32_t code) {
  auto text = known_message(code);
  // An unlisted code is kept as it is and only its text becomes "Unknown error", so the number
  // still shows up in display and debug.
  return PlatformError{code, text.empty() ? std::string("Unknown error") : std::string(text)};
}

PlatformError PlatformError::from_last_error() {
  // Must come before any other system call, since such a call may overwrite the thread's last
  // error.
  const DWORD error = GetLastError();
  // HRESULT_FROM_WIN32 maps 0 to S_OK, which would make a failure read as "The operation completed
  // successfully."; E_FAIL stands in for it. Other codes are wrapped, for example 5 becomes
  // 0x80070005, "Access is denied."
  return from_hresult(error == ERROR_SUCCESS ? E_FAIL : HRESULT_FROM_WIN32(error));
}

std::string PlatformError::display() const {
  // Without the unsigned cast a failing HRESULT would print as a negative number: 0x80004005 would
  // come out as -7FFFBFFB.
  return fmt::format("{} (0x{:08X})", message, static_cast<std::uint32_t>(code));
}

std::string PlatformError::debug() const {
  return fmt::format("PlatformError {{ code: 0x{:08X}, message: \"{}\" }}", static_cast<std::uint32_t>(code), message);
}

// The returned views point at string literals, so they stay valid for the whole program.
std::string_view kind_name(WevelError::Kind kind) noexcept {
  using K = WevelError::Kind;
  // There is no default label, so a compiler that checks enum switches can report a kind left out
  // here. The return after the switch covers a value outside the enum.
  switch (kind) {
    case K::InitScriptError:
      return "InitScriptError";
    case K::RpcScriptError:
      return "RpcScriptError";
    case K::NulError:
      return "NulError";
    case K::ReceiverError:
      return "ReceiverError";
    case K::SenderError:
      return "SenderError";
    case K::MessageSender:
      return "MessageSender";
    case K::Io:
      return "Io";
    case K::WebView2Error:
      return "WebView2Error";
    case K::HttpError:
      return "HttpError";
    case K::ProxyEndpointCreationFailed:
      return "ProxyEndpointCreationFailed";
    case K::WindowHandleError:
      return "WindowHandleError";
    case K::UnsupportedWindowHandle:
      return "UnsupportedWindowHandle";
    case K::Utf8Error:
      return "Utf8Error";
    case K::NotMainThread:
      return "NotMainThread";
    case K::CustomProtocolTaskInvalid:
      return "CustomProtocolTaskInvalid";
    case K::UrlSchemeRegisterError:
      return "UrlSchemeRegisterError";
    case K::DuplicateCustomProtocol:
      return "DuplicateCustomProtocol";
    case K::ContextDuplicateCustomProtocol:
      return "ContextDuplicateCustomProtocol";
    case K::NotReady:
      return "NotReady";
  }
  return "Unknown";
}

// The only factory here that fills platform_; display and debug read that field for this kind
// alone.
WevelError WevelError::webview2(PlatformError error) {
  WevelError result;
  result.kind_ = Kind::WebView2Error;
  result.platform_ = std::move(error);
  return result;
}

// Shared base of the text factories below. What the two texts mean depends on the kind: first_ may
// be a whole message, a detail or a scheme name, and second_ appears only in the debug form of
// RpcScriptError.
WevelError WevelError::with_texts(Kind kind, std::string first, std::string second) {
  WevelError result;
  result.kind_ = kind;
  result.first_ = std::move(first);
  result.second_ = std::move(second);
  return result;
}

WevelError WevelError::io(std::string text) { return with_texts(Kind::Io, std::move(text)); }
WevelError WevelError::http(std::string text) { return with_texts(Kind::HttpError, std::move(text)); }
WevelError WevelError::window_handle(std::string text) { return with_texts(Kind::WindowHandleError, std::move(text)); }
WevelError WevelError::duplicate_custom_protocol(std::string scheme) {
  return with_texts(Kind::DuplicateCustomProtocol, std::move(scheme));
}

// Some kinds return first_ unchanged, so whoever creates them must supply a complete sentence;
// others put it into a fixed one. With the scheme "app", DuplicateCustomProtocol reads "Duplicate
// custom protocol 'app' registered on the WebViewBuilder".
std::string WevelError::display() const {
  switch (kind_) {
    case Kind::InitScriptError:
      return "Failed to initialize the script";
    case Kind::RpcScriptError:
      return fmt::format("Bad RPC request: {} ((1))", first_);
    case Kind::NulError:
      return first_;
    case Kind::ReceiverError:
      return "receiving on a closed channel";
    case Kind::SenderError:
      return "sending on a closed channel";
    case Kind::MessageSender:
      return "Failed to send the message";
    case Kind::Io:
      return "IO error: " + first_;
    case Kind::WebView2Error:
      return "WebView2 error: " + platform_.display();
    case Kind::HttpError:
      return first_;
    case Kind::ProxyEndpointCreationFailed:
      return "Failed to create proxy endpoint";
    case Kind::WindowHandleError:
      return first_;
    case Kind::UnsupportedWindowHandle:
      return "the window handle kind is not supported";
    case Kind::Utf8Error:
      return first_;
    case Kind::NotMainThread:
      return "not on the main thread";
    case Kind::CustomProtocolTaskInvalid:
      return "Custom protocol task is invalid.";
    case Kind::UrlSchemeRegisterError:
      return fmt::format(
          "Failed to register URL scheme: {}, could be due to invalid URL scheme or the scheme is already registered.",
          first_);
    case Kind::DuplicateCustomProtocol:
      return fmt::format("Duplicate custom protocol '{}' registered on the WebViewBuilder", first_);
    case Kind::ContextDuplicateCustomProtocol:
      return fmt::format("Duplicate custom protocol '{}' registered on the same web context on Linux", first_);
    case Kind::NotReady:
      return "the page is not ready: the script did not run";
  }
  return {};
}

// Writes the kind like a constructor call, for example Io("disk full").
std::string WevelError::debug() const {
  auto name = kind_name(kind_);
  switch (kind_) {
    case Kind::WebView2Error:
      return fmt::format("{}({})", name, platform_.debug());
    case Kind::RpcScriptError:
      return fmt::format("{}(\"{}\", \"{}\")", name, first_, second_);
    case Kind::NulError:
    // Display gives a fixed sentence for this kind, so its stored text is visible only here.
    case Kind::SenderError:
    case Kind::Io:
    case Kind::HttpError:
    case Kind::WindowHandleError:
    case Kind::Utf8Error:
    case Kind::UrlSchemeRegisterError:
    case Kind::DuplicateCustomProtocol:
    case Kind::ContextDuplicateCustomProtocol:
      return fmt::format("{}(\"{}\")", name, first_);
    // The remaining kinds carry no text in this form and print as the bare name, such as NotReady.
    // A new kind that stores text also lands here until it is listed above.
    default:
      return std::string(name);
  }
}

}  // namespace wevel
