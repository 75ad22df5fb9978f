#include <curl/curl.h>

#include <condition_variable>
#include <mutex>

#include "crash_report/crash_report.hpp"

namespace crash_report {
namespace {

std::once_flag g_curl_once;

class HttpTransport final : public Transport {
 public:
  explicit HttpTransport(Dsn dsn) : url_(dsn.envelope_url()), auth_("X-Sentry-Auth: " + dsn.auth_header()) {
    std::call_once(g_curl_once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  }

  bool send(const std::string& envelope) override {
    CURL* curl = curl_easy_init();
    if (curl == nullptr) return false;
    curl_slist* headers = nullptr;
    headers = curl_slist_append(headers, "Content-Type: application/x-sentry-envelope");
    headers = curl_slist_append(headers, auth_.c_str());
    curl_easy_setopt(curl, CURLOPT_URL, url_.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, envelope.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(envelope.size()));
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // Loopback addresses never go through a proxy.
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "127.0.0.1,localhost,::1");
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, 5000L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 15000L);
    curl_easy_setopt(
        curl, CURLOPT_WRITEFUNCTION, +[](char*, size_t size, size_t count, void*) { return size * count; });
    const CURLcode result = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    return result == CURLE_OK && status >= 200 && status < 300;
  }

 private:
  std::string url_;
  std::string auth_;
};

}  // namespace

std::shared_ptr<Transport> make_http_transport(const Dsn& dsn) { return std::make_shared<HttpTransport>(dsn); }

struct MemoryTransport::State {
  mutable std::mutex mutex;
  std::vector<std::string> envelopes;
};

std::shared_ptr<MemoryTransport::State> MemoryTransport::make_state() { return std::make_shared<State>(); }

bool MemoryTransport::send(const std::string& envelope) {
  std::lock_guard lock(state_->mutex);
  state_->envelopes.push_back(envelope);
  return true;
}

std::vector<std::string> MemoryTransport::envelopes() const {
  std::lock_guard lock(state_->mutex);
  return state_->envelopes;
}

struct BlockingTransport::State {
  mutable std::mutex mutex;
  std::condition_variable changed;
  bool released = false;
  std::size_t started = 0;
};

BlockingTransport::BlockingTransport() : state_(std::make_shared<State>()) {}

bool BlockingTransport::send(const std::string&) {
  std::unique_lock lock(state_->mutex);
  state_->started += 1;
  state_->changed.notify_all();
  state_->changed.wait(lock, [&] { return state_->released; });
  return true;
}

void BlockingTransport::release() {
  std::lock_guard lock(state_->mutex);
  state_->released = true;
  state_->changed.notify_all();
}

std::size_t BlockingTransport::started() const {
  std::lock_guard lock(state_->mutex);
  return state_->started;
}

}  // namespace crash_report
