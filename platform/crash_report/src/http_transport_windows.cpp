#include <windows.h>
// After windows.h, which it needs.
#include <winhttp.h>

#include <mutex>

#include <fmt/format.h>

#include "crash_report/crash_report.hpp"
#include "foundation/log.hpp"
#include "windows_text.hpp"

namespace crash_report {
namespace {

// The WinHTTP functions the transport calls.
struct WinHttpApi {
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

template <typename Function>
bool find_symbol(HMODULE library, const char* name, Function& out) {
  out = reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(library, name)));
  return out != nullptr;
}

// The HTTP library, loaded the first time an envelope is about to be sent
// and kept loaded for the rest of the process (a host never pays for it
// otherwise). A file named without a folder is taken from the system's own
// folder alone, never from the host's or the current folder. Thread: any;
// the load runs once.
class WinHttpLibrary {
 public:
  explicit WinHttpLibrary(std::vector<std::string> files) : files_(std::move(files)) {}

  // The loaded functions; null when no file loads (said once in the log).
  const WinHttpApi* api() {
    std::call_once(once_, [&] { loaded_ = load(); });
    return loaded_ ? &api_ : nullptr;
  }

 private:
  bool load() {
    std::string failure = "no library file named";
    for (const std::string& file : files_) {
      const HMODULE library = LoadLibraryExW(os::wide_of(file).c_str(), nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
      if (library == nullptr) {
        failure = fmt::format("{}: cannot be loaded (system error {})", file, GetLastError());
        continue;
      }
      if (find_symbol(library, "WinHttpOpen", api_.open) &&
          find_symbol(library, "WinHttpSetTimeouts", api_.set_timeouts) &&
          find_symbol(library, "WinHttpSetOption", api_.set_option) &&
          find_symbol(library, "WinHttpConnect", api_.connect) &&
          find_symbol(library, "WinHttpOpenRequest", api_.open_request) &&
          find_symbol(library, "WinHttpSendRequest", api_.send_request) &&
          find_symbol(library, "WinHttpReceiveResponse", api_.receive_response) &&
          find_symbol(library, "WinHttpQueryHeaders", api_.query_headers) &&
          find_symbol(library, "WinHttpCloseHandle", api_.close_handle)) {
        return true;
      }
      failure = file + ": not a usable HTTP library";
      FreeLibrary(library);
    }
    JLOG_WARN(kLogTarget, "crash reports are off: the HTTP library could not be loaded: {}", failure);
    return false;
  }

  std::vector<std::string> files_;
  std::once_flag once_;
  bool loaded_ = false;
  WinHttpApi api_{};
};

// The process's HTTP library; never destroyed, as a sending thread left
// running at exit may still use it.
std::shared_ptr<WinHttpLibrary> process_http_library() {
  static WinHttpLibrary* const library = new WinHttpLibrary({"winhttp.dll"});
  return std::shared_ptr<WinHttpLibrary>(std::shared_ptr<void>(), library);
}

// Closes a WinHTTP handle when it goes.
class Handle {
 public:
  Handle(const WinHttpApi& api, HINTERNET handle) : api_(api), handle_(handle) {}
  ~Handle() {
    if (handle_ != nullptr) api_.close_handle(handle_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HINTERNET get() const noexcept { return handle_; }
  explicit operator bool() const noexcept { return handle_ != nullptr; }

 private:
  const WinHttpApi& api_;
  HINTERNET handle_;
};

bool is_loopback(std::string_view host) { return host == "127.0.0.1" || host == "localhost" || host == "::1"; }

class HttpTransport final : public Transport {
 public:
  HttpTransport(const Dsn& dsn, std::shared_ptr<WinHttpLibrary> library)
      : library_(std::move(library)),
        host_(dsn.host.starts_with('[') && dsn.host.ends_with(']') ? dsn.host.substr(1, dsn.host.size() - 2)
                                                                   : dsn.host),
        port_(dsn.port.value_or(dsn.scheme == "https" ? INTERNET_DEFAULT_HTTPS_PORT : INTERNET_DEFAULT_HTTP_PORT)),
        secure_(dsn.scheme == "https"),
        headers_(os::wide_of("Content-Type: application/x-sentry-envelope\r\nX-Sentry-Auth: " + dsn.auth_header())) {
    const std::string url = dsn.envelope_url();
    path_ = os::wide_of(url.substr(url.find('/', url.find("://") + 3)));
  }

  bool send(const std::string& envelope) override {
    const WinHttpApi* http_api = library_->api();
    if (http_api == nullptr) return false;
    const WinHttpApi& api = *http_api;
    // Loopback addresses never go through a proxy; others go through the
    // system's WinHTTP proxy, if one is set.
    const Handle session(
        api,
        api.open(L"crash_report", is_loopback(host_) ? WINHTTP_ACCESS_TYPE_NO_PROXY : WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                 WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
    if (!session) return false;
    api.set_timeouts(session.get(), 5000, 5000, 15000, 15000);
    const Handle connection(api, api.connect(session.get(), os::wide_of(host_).c_str(), port_, 0));
    if (!connection) return false;
    const Handle request(api, api.open_request(connection.get(), L"POST", path_.c_str(), nullptr, WINHTTP_NO_REFERER,
                                               WINHTTP_DEFAULT_ACCEPT_TYPES, secure_ ? WINHTTP_FLAG_SECURE : 0));
    if (!request) return false;
    // A redirect is not followed: the envelope goes to the DSN's host alone.
    DWORD policy = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
    if (api.set_option(request.get(), WINHTTP_OPTION_REDIRECT_POLICY, &policy, sizeof policy) == 0) return false;
    const auto size = static_cast<DWORD>(envelope.size());
    if (api.send_request(request.get(), headers_.c_str(), static_cast<DWORD>(headers_.size()),
                         const_cast<char*>(envelope.data()), size, size, 0) == 0 ||
        api.receive_response(request.get(), nullptr) == 0) {
      return false;
    }
    DWORD status = 0;
    DWORD status_size = sizeof status;
    if (api.query_headers(request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                          WINHTTP_HEADER_NAME_BY_INDEX, &status, &status_size, WINHTTP_NO_HEADER_INDEX) == 0) {
      return false;
    }
    return status >= 200 && status < 300;
  }

 private:
  std::shared_ptr<WinHttpLibrary> library_;
  std::string host_;
  INTERNET_PORT port_;
  bool secure_;
  std::wstring headers_;
  std::wstring path_;
};

}  // namespace

std::shared_ptr<Transport> make_http_transport(const Dsn& dsn) {
  return std::make_shared<HttpTransport>(dsn, process_http_library());
}

std::shared_ptr<Transport> make_http_transport(const Dsn& dsn, std::vector<std::string> library_files) {
  return std::make_shared<HttpTransport>(dsn, std::make_shared<WinHttpLibrary>(std::move(library_files)));
}

}  // namespace crash_report
