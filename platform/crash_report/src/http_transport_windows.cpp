// The HTTP transport's Windows side: WinHTTP, loaded from the system's own
// folder.
#include <windows.h>
// After windows.h, which it needs.
#include <winhttp.h>

#include <fmt/format.h>

#include "http_transport_system.hpp"
#include "windows_text.hpp"

namespace crash_report::os {

// The WinHTTP functions the transport calls.
struct HttpApi {
  decltype(&::WinHttpOpen) open;
  decltype(&::WinHttpSetTimeouts) set_timeouts;
  decltype(&::WinHttpSetOption) set_option;
  decltype(&::WinHttpConnect) connect;
  decltype(&::WinHttpOpenRequest) open_request;
  decltype(&::WinHttpSendRequest) send_request;
  decltype(&::WinHttpReceiveResponse) receive_response;
  decltype(&::WinHttpQueryHeaders) query_headers;
  decltype(&::WinHttpCloseHandle) close_handle;
};

struct HttpPost {
  // An IPv6 host loses its brackets, so "[::1]" becomes "::1", the form is_loopback() compares
  // with. Without a port in the DSN, https gives 443 and any other scheme 80. The two header lines
  // are joined by CRLF, with none after the last.
  explicit HttpPost(const Dsn& dsn)
      : host(dsn.host.starts_with('[') && dsn.host.ends_with(']') ? dsn.host.substr(1, dsn.host.size() - 2) : dsn.host),
        port(dsn.port.value_or(dsn.scheme == "https" ? INTERNET_DEFAULT_HTTPS_PORT : INTERNET_DEFAULT_HTTP_PORT)),
        secure(dsn.scheme == "https"),
        headers(wide_of("Content-Type: application/x-sentry-envelope\r\nX-Sentry-Auth: " + dsn.auth_header())) {
    const std::string url = dsn.envelope_url();
    // The path starts at the first slash after the host and port. With https, "://" is found at 5,
    // so the search starts at 8, beyond the scheme's own slashes.
    path = wide_of(url.substr(url.find('/', url.find("://") + 3)));
  }

  std::string host;
  INTERNET_PORT port;
  bool secure;
  std::wstring headers;
  std::wstring path;
};

namespace {

// GetProcAddress returns one generic function type; the cast through void* turns it into the
// field's type without a compiler warning about unlike function types.
template <typename Function>
bool find_symbol(HMODULE library, const char* name, Function& out) {
  out = reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(library, name)));
  return out != nullptr;
}

// Closes a WinHTTP handle when it goes.
class Handle {
 public:
  // Takes ownership of `handle`, which may be null when the WinHTTP call failed; callers test for
  // that before using it. `api` is held by reference and must outlive this object.
  Handle(const HttpApi& api, HINTERNET handle) : api_(api), handle_(handle) {}
  ~Handle() {
    if (handle_ != nullptr) api_.close_handle(handle_);
  }
  // A copy would close the same handle a second time.
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HINTERNET get() const noexcept { return handle_; }
  explicit operator bool() const noexcept { return handle_ != nullptr; }

 private:
  const HttpApi& api_;
  HINTERNET handle_;
};

// Expects the host without brackets, as HttpPost stores it.
bool is_loopback(std::string_view host) { return host == "127.0.0.1" || host == "localhost" || host == "::1"; }

}  // namespace

std::vector<std::string> http_library_files() { return {"winhttp.dll"}; }

// A file named without a folder is taken from the system's own folder alone,
// never from the host's or the current folder.
std::expected<std::shared_ptr<const HttpApi>, std::string> load_http_api(const std::string& file) {
  const HMODULE library = LoadLibraryExW(wide_of(file).c_str(), nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (library == nullptr)
    return std::unexpected(fmt::format("{}: cannot be loaded (system error {})", file, GetLastError()));
  auto api = std::make_shared<HttpApi>();
  // The api is returned only with every pointer set, so post_envelope() calls through them
  // unchecked. The module is not freed on that path, because the pointers lead into it.
  if (find_symbol(library, "WinHttpOpen", api->open) && find_symbol(library, "WinHttpSetTimeouts", api->set_timeouts) &&
      find_symbol(library, "WinHttpSetOption", api->set_option) &&
      find_symbol(library, "WinHttpConnect", api->connect) &&
      find_symbol(library, "WinHttpOpenRequest", api->open_request) &&
      find_symbol(library, "WinHttpSendRequest", api->send_request) &&
      find_symbol(library, "WinHttpReceiveResponse", api->receive_response) &&
      find_symbol(library, "WinHttpQueryHeaders", api->query_headers) &&
      find_symbol(library, "WinHttpCloseHandle", api->close_handle)) {
    return api;
  }
  FreeLibrary(library);
  return std::unexpected(file + ": not a usable HTTP library");
}

std::shared_ptr<const HttpPost> http_post(const Dsn& dsn) { return std::make_shared<HttpPost>(dsn); }

// Session, connection and request are each opened from the one before. As locals they close in
// reverse order on every return, the request first and the session last, so the early returns need
// no cleanup.
bool post_envelope(const HttpApi& api, const HttpPost& post, const std::string& envelope) {
  // Loopback addresses never go through a proxy; others go through the
  // system's WinHTTP proxy, if one is set.
  const Handle session(
      api, api.open(L"crash_report",
                    is_loopback(post.host) ? WINHTTP_ACCESS_TYPE_NO_PROXY : WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                    WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
  if (!session) return false;
  // In order: resolving the name, connecting, sending and receiving, in milliseconds. Each limit
  // covers its own step, so a whole request can take longer than 15 s.
  api.set_timeouts(session.get(), 5000, 5000, 15000, 15000);
  const Handle connection(api, api.connect(session.get(), wide_of(post.host).c_str(), post.port, 0));
  if (!connection) return false;
  // The null version asks for WinHTTP's default, HTTP/1.1. The secure flag turns on TLS; the port
  // alone does not.
  const Handle request(api, api.open_request(connection.get(), L"POST", post.path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                             WINHTTP_DEFAULT_ACCEPT_TYPES, post.secure ? WINHTTP_FLAG_SECURE : 0));
  if (!request) return false;
  // A redirect is not followed: the envelope goes to the DSN's host alone.
  DWORD policy = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
  // Without this policy WinHTTP could follow a redirect, so nothing is sent when it cannot be set.
  if (api.set_option(request.get(), WINHTTP_OPTION_REDIRECT_POLICY, &policy, sizeof policy) == 0) return false;
  const auto size = static_cast<DWORD>(envelope.size());
  // The size is passed twice, as the bytes sent with this call and as the total length, so the
  // whole body goes at once and no separate write follows. The const_cast only satisfies the
  // signature. receive_response then waits for the headers, which must have arrived before the
  // status is queried.
  if (api.send_request(request.get(), post.headers.c_str(), static_cast<DWORD>(post.headers.size()),
                       const_cast<char*>(envelope.data()), size, size, 0) == 0 ||
      api.receive_response(request.get(), nullptr) == 0) {
    return false;
  }
  DWORD status = 0;
  DWORD status_size = sizeof status;
  // The number flag makes WinHTTP store the status as a DWORD instead of text, which is why
  // `status` can be the buffer.
  if (api.query_headers(request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                        WINHTTP_HEADER_NAME_BY_INDEX, &status, &status_size, WINHTTP_NO_HEADER_INDEX) == 0) {
    return false;
  }
  // An unfollowed redirect such as 302 ends here as a failed send.
  return status >= 200 && status < 300;
}

}  // namespace crash_report::os
