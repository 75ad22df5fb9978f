// The HTTP transport's POSIX side: libcurl, loaded with dlopen (only its
// headers are needed to build).
#include <curl/curl.h>
#include <dlfcn.h>

#include "http_transport_system.hpp"

namespace crash_report::os {

// The libcurl functions the transport calls.
struct HttpApi {
  decltype(&::curl_global_init) global_init;
  decltype(&::curl_easy_init) easy_init;
  decltype(&::curl_easy_setopt) easy_setopt;
  decltype(&::curl_easy_perform) easy_perform;
  decltype(&::curl_easy_getinfo) easy_getinfo;
  decltype(&::curl_easy_cleanup) easy_cleanup;
  decltype(&::curl_slist_append) slist_append;
  decltype(&::curl_slist_free_all) slist_free_all;
};

// Built once per DSN by http_post() and only read afterwards, so sends can share it.
struct HttpPost {
  std::string url;
  std::string auth;  // the authentication header line
};

namespace {

// `Function` is deduced from the field passed in, so each pointer takes the type that libcurl's
// header declares.
template <typename Function>
bool find_symbol(void* library, const char* name, Function& out) {
  out = reinterpret_cast<Function>(::dlsym(library, name));
  return out != nullptr;
}

}  // namespace

std::vector<std::string> http_library_files() { return {"libcurl.so.4", "libcurl-gnutls.so.4"}; }

std::expected<std::shared_ptr<const HttpApi>, std::string> load_http_api(const std::string& file) {
  void* library = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    // dlerror() clears its message as it is read, so it is called once and the result kept; a null
    // result falls back to the file's name.
    const char* error = ::dlerror();
    return std::unexpected(error != nullptr ? error : file + ": cannot be loaded");
  }
  auto api = std::make_shared<HttpApi>();
  // The chain stops at the first missing symbol, so global_init runs only when every pointer is
  // set, and before any easy handle exists. On success the library is left open, because the
  // pointers lead into it.
  if (find_symbol(library, "curl_global_init", api->global_init) &&
      find_symbol(library, "curl_easy_init", api->easy_init) &&
      find_symbol(library, "curl_easy_setopt", api->easy_setopt) &&
      find_symbol(library, "curl_easy_perform", api->easy_perform) &&
      find_symbol(library, "curl_easy_getinfo", api->easy_getinfo) &&
      find_symbol(library, "curl_easy_cleanup", api->easy_cleanup) &&
      find_symbol(library, "curl_slist_append", api->slist_append) &&
      find_symbol(library, "curl_slist_free_all", api->slist_free_all) &&
      api->global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK) {
    return api;
  }
  ::dlclose(library);
  return std::unexpected(file + ": not a usable HTTP library");
}

std::shared_ptr<const HttpPost> http_post(const Dsn& dsn) {
  return std::make_shared<HttpPost>(HttpPost{dsn.envelope_url(), "X-Sentry-Auth: " + dsn.auth_header()});
}

bool post_envelope(const HttpApi& api, const HttpPost& post, const std::string& envelope) {
  // Each send has its own handle, so concurrent sends share no transfer state.
  CURL* curl = api.easy_init();
  if (curl == nullptr) return false;
  curl_slist* headers = nullptr;
  headers = api.slist_append(headers, "Content-Type: application/x-sentry-envelope");
  headers = api.slist_append(headers, post.auth.c_str());
  api.easy_setopt(curl, CURLOPT_URL, post.url.c_str());
  // libcurl keeps the list's address without copying the list, so it is freed only after the
  // transfer.
  api.easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  api.easy_setopt(curl, CURLOPT_POST, 1L);
  // The body is not copied either: `envelope` has to stay unchanged until easy_perform returns.
  // The explicit size below lets a body with zero bytes go out whole.
  api.easy_setopt(curl, CURLOPT_POSTFIELDS, envelope.data());
  api.easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(envelope.size()));
  // Keeps libcurl's timeouts from using signals, which would reach the whole host process.
  api.easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  // Loopback addresses never go through a proxy.
  api.easy_setopt(curl, CURLOPT_NOPROXY, "127.0.0.1,localhost,::1");
  // Up to 5 s to connect, and 15 s for the whole request, connecting included.
  api.easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, 5000L);
  api.easy_setopt(curl, CURLOPT_TIMEOUT_MS, 15000L);
  // Drops the response body, which libcurl would otherwise write to stdout. Returning less than
  // the full size would abort the transfer. The unary plus makes the lambda a plain function
  // pointer, as a variadic call needs.
  api.easy_setopt(
      curl, CURLOPT_WRITEFUNCTION, +[](char*, size_t size, size_t count, void*) { return size * count; });
  const CURLcode result = api.easy_perform(curl);
  // Stays 0 when no response arrives, which the range check below rejects.
  long status = 0;
  api.easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  api.slist_free_all(headers);
  api.easy_cleanup(curl);
  return result == CURLE_OK && status >= 200 && status < 300;
}

}  // namespace crash_report::os
