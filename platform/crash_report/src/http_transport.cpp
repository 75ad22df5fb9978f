// The HTTP transport: the library loaded once, on the first send, and the
// envelopes posted through it (the system's side: http_transport_system.hpp).
#include <mutex>

#include "crash_report/crash_report.hpp"
#include "foundation/log.hpp"
#include "http_transport_system.hpp"

namespace crash_report {
namespace {

// The HTTP library, loaded the first time an envelope is about to be sent
// and kept loaded for the rest of the process (a host never pays for it
// otherwise). Thread: any; the load runs once.
class HttpLibrary {
 public:
  explicit HttpLibrary(std::vector<std::string> files) : files_(std::move(files)) {}

  // The loaded functions; null when no file loads (said once in the log).
  const os::HttpApi* api() {
    std::call_once(once_, [&] { api_ = load(); });
    return api_.get();
  }

 private:
  std::shared_ptr<const os::HttpApi> load() const {
    std::string failure = "no library file named";
    for (const std::string& file : files_) {
      auto loaded = os::load_http_api(file);
      if (loaded) return *std::move(loaded);
      failure = std::move(loaded.error());
    }
    JLOG_WARN(kLogTarget, "crash reports are off: the HTTP library could not be loaded: {}", failure);
    return nullptr;
  }

  std::vector<std::string> files_;
  std::once_flag once_;
  std::shared_ptr<const os::HttpApi> api_;
};

// The process's HTTP library; never destroyed, as a sending thread left
// running at exit may still use it.
std::shared_ptr<HttpLibrary> process_http_library() {
  static HttpLibrary* const library = new HttpLibrary(os::http_library_files());
  return std::shared_ptr<HttpLibrary>(std::shared_ptr<void>(), library);
}

class HttpTransport final : public Transport {
 public:
  HttpTransport(const Dsn& dsn, std::shared_ptr<HttpLibrary> library)
      : library_(std::move(library)), post_(os::http_post(dsn)) {}

  bool send(const std::string& envelope) override {
    const os::HttpApi* api = library_->api();
    return api != nullptr && os::post_envelope(*api, *post_, envelope);
  }

 private:
  std::shared_ptr<HttpLibrary> library_;
  std::shared_ptr<const os::HttpPost> post_;
};

}  // namespace

std::shared_ptr<Transport> make_http_transport(const Dsn& dsn) {
  return std::make_shared<HttpTransport>(dsn, process_http_library());
}

std::shared_ptr<Transport> make_http_transport(const Dsn& dsn, std::vector<std::string> library_files) {
  return std::make_shared<HttpTransport>(dsn, std::make_shared<HttpLibrary>(std::move(library_files)));
}

}  // namespace crash_report
