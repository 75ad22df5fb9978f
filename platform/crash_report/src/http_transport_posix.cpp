#include <curl/curl.h>
#include <dlfcn.h>

#include <mutex>

#include "crash_report/crash_report.hpp"
#include "foundation/log.hpp"

namespace crash_report {
namespace {

// The libcurl functions the transport calls.
struct CurlApi {
  decltype(&::curl_global_init) global_init;
  decltype(&::curl_easy_init) easy_init;
  decltype(&::curl_easy_setopt) easy_setopt;
  decltype(&::curl_easy_perform) easy_perform;
  decltype(&::curl_easy_getinfo) easy_getinfo;
  decltype(&::curl_easy_cleanup) easy_cleanup;
  decltype(&::curl_slist_append) slist_append;
  decltype(&::curl_slist_free_all) slist_free_all;
};

template <typename Function>
bool find_symbol(void* library, const char* name, Function& out) {
  out = reinterpret_cast<Function>(::dlsym(library, name));
  return out != nullptr;
}

// The HTTP library, loaded the first time an envelope is about to be sent
// and kept loaded for the rest of the process (a host never pays for it
// otherwise). Thread: any; the load runs once.
class CurlLibrary {
 public:
  explicit CurlLibrary(std::vector<std::string> files) : files_(std::move(files)) {}

  // The loaded functions; null when no file loads (said once in the log).
  const CurlApi* api() {
    std::call_once(once_, [&] { loaded_ = load(); });
    return loaded_ ? &api_ : nullptr;
  }

 private:
  bool load() {
    std::string failure = "no library file named";
    for (const std::string& file : files_) {
      void* library = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
      if (library == nullptr) {
        const char* error = ::dlerror();
        failure = error != nullptr ? error : file + ": cannot be loaded";
        continue;
      }
      if (find_symbol(library, "curl_global_init", api_.global_init) &&
          find_symbol(library, "curl_easy_init", api_.easy_init) &&
          find_symbol(library, "curl_easy_setopt", api_.easy_setopt) &&
          find_symbol(library, "curl_easy_perform", api_.easy_perform) &&
          find_symbol(library, "curl_easy_getinfo", api_.easy_getinfo) &&
          find_symbol(library, "curl_easy_cleanup", api_.easy_cleanup) &&
          find_symbol(library, "curl_slist_append", api_.slist_append) &&
          find_symbol(library, "curl_slist_free_all", api_.slist_free_all) &&
          api_.global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK) {
        return true;
      }
      failure = file + ": not a usable HTTP library";
      ::dlclose(library);
    }
    JLOG_WARN(kLogTarget, "crash reports are off: the HTTP library could not be loaded: {}", failure);
    return false;
  }

  std::vector<std::string> files_;
  std::once_flag once_;
  bool loaded_ = false;
  CurlApi api_{};
};

// The process's HTTP library; never destroyed, as a sending thread left
// running at exit may still use it.
std::shared_ptr<CurlLibrary> process_curl_library() {
  static CurlLibrary* const library = new CurlLibrary({"libcurl.so.4", "libcurl-gnutls.so.4"});
  return std::shared_ptr<CurlLibrary>(std::shared_ptr<void>(), library);
}

class HttpTransport final : public Transport {
 public:
  HttpTransport(Dsn dsn, std::shared_ptr<CurlLibrary> library)
      : library_(std::move(library)), url_(dsn.envelope_url()), auth_("X-Sentry-Auth: " + dsn.auth_header()) {}

  bool send(const std::string& envelope) override {
    const CurlApi* curl_api = library_->api();
    if (curl_api == nullptr) return false;
    const CurlApi& api = *curl_api;
    CURL* curl = api.easy_init();
    if (curl == nullptr) return false;
    curl_slist* headers = nullptr;
    headers = api.slist_append(headers, "Content-Type: application/x-sentry-envelope");
    headers = api.slist_append(headers, auth_.c_str());
    api.easy_setopt(curl, CURLOPT_URL, url_.c_str());
    api.easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    api.easy_setopt(curl, CURLOPT_POST, 1L);
    api.easy_setopt(curl, CURLOPT_POSTFIELDS, envelope.data());
    api.easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(envelope.size()));
    api.easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // Loopback addresses never go through a proxy.
    api.easy_setopt(curl, CURLOPT_NOPROXY, "127.0.0.1,localhost,::1");
    api.easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, 5000L);
    api.easy_setopt(curl, CURLOPT_TIMEOUT_MS, 15000L);
    api.easy_setopt(
        curl, CURLOPT_WRITEFUNCTION, +[](char*, size_t size, size_t count, void*) { return size * count; });
    const CURLcode result = api.easy_perform(curl);
    long status = 0;
    api.easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    api.slist_free_all(headers);
    api.easy_cleanup(curl);
    return result == CURLE_OK && status >= 200 && status < 300;
  }

 private:
  std::shared_ptr<CurlLibrary> library_;
  std::string url_;
  std::string auth_;
};

}  // namespace

std::shared_ptr<Transport> make_http_transport(const Dsn& dsn) {
  return std::make_shared<HttpTransport>(dsn, process_curl_library());
}

std::shared_ptr<Transport> make_http_transport(const Dsn& dsn, std::vector<std::string> library_files) {
  return std::make_shared<HttpTransport>(dsn, std::make_shared<CurlLibrary>(std::move(library_files)));
}

}  // namespace crash_report
