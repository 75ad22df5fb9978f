#include "wevel/builder.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <mutex>
#include <utility>
#include <vector>

#include "webview2_fake/WebView2.h"

extern char** environ;

namespace wevel {

SharedEnvironment::SharedEnvironment(ICoreWebView2Environment* environment) : environment_(environment) {
  if (environment_) environment_->AddRef();
}

void SharedEnvironment::reset() {
  if (auto* old = std::exchange(environment_, nullptr)) old->Release();
}

WevelWebViewBuilder::WevelWebViewBuilder(const WevelWebContext& context) { attributes_.web_context = &context; }

WevelWebViewBuilder WevelWebViewBuilder::with_ipc_handler(IpcHandler handler) && {
  attributes_.ipc_handler = std::move(handler);
  return std::move(*this);
}

WevelWebViewBuilder WevelWebViewBuilder::with_on_page_load_handler(PageLoadHandler handler) && {
  attributes_.on_page_load_handler = std::move(handler);
  return std::move(*this);
}

WevelWebViewBuilder WevelWebViewBuilder::with_initialization_script(std::string_view script,
                                                                    bool for_main_frame_only) && {
  if (!script.empty()) attributes_.initialization_scripts.push_back({std::string(script), for_main_frame_only});
  return std::move(*this);
}

void WevelWebViewBuilder::register_scheme(std::string scheme, AsyncProtocolHandler handler) {
  if (attributes_.custom_protocols.contains(scheme)) {
    if (!deferred_error_) deferred_error_ = WevelError::duplicate_custom_protocol(std::move(scheme));
    return;
  }
  attributes_.custom_protocols.emplace(std::move(scheme), std::move(handler));
}

WevelWebViewBuilder WevelWebViewBuilder::with_asynchronous_custom_protocol(std::string scheme,
                                                                           AsyncProtocolHandler handler) && {
  register_scheme(std::move(scheme), std::move(handler));
  return std::move(*this);
}

WevelWebViewBuilder WevelWebViewBuilder::with_custom_protocol(std::string scheme, SyncProtocolHandler handler) && {
  auto shared = std::make_shared<SyncProtocolHandler>(std::move(handler));
  register_scheme(std::move(scheme), [shared](std::string_view id, http::Request request, ProtocolResponder respond) {
    respond((*shared)(id, request));
  });
  return std::move(*this);
}

WevelWebViewBuilder WevelWebViewBuilder::with_url(std::string url) && {
  attributes_.url = std::move(url);
  attributes_.request_headers.reset();
  return std::move(*this);
}

WevelWebViewBuilder WevelWebViewBuilder::with_html(std::string html) && {
  attributes_.html = std::move(html);
  return std::move(*this);
}

WevelWebViewBuilder WevelWebViewBuilder::with_creation_failure_reporter(CreationFailureReporter reporter) && {
  attributes_.creation_failure_reporter = std::move(reporter);
  return std::move(*this);
}

WevelWebViewBuilder WevelWebViewBuilder::with_external_link_launcher(ExternalLinkLauncher launcher) && {
  attributes_.external_link_launcher = std::move(launcher);
  return std::move(*this);
}

namespace {

// Launched openers not yet reaped; each launch reaps the ones that ended, so
// no thread outlives the library and no zombie stays for long.
std::mutex g_openers_mutex;
std::vector<pid_t> g_openers;

void reap_finished_openers() {
  std::erase_if(g_openers, [](pid_t pid) {
    int status = 0;
    return waitpid(pid, &status, WNOHANG) != 0;
  });
}

}  // namespace

void open_in_system_browser(std::string_view url) {
  if (!(url.starts_with("https://") || url.starts_with("http://") || url.starts_with("mailto:"))) return;
  std::string owned(url);
  char program[] = "xdg-open";
  char* argv[] = {program, owned.data(), nullptr};
  std::lock_guard lock(g_openers_mutex);
  reap_finished_openers();
  pid_t pid = 0;
  if (posix_spawnp(&pid, program, nullptr, nullptr, argv, environ) == 0) g_openers.push_back(pid);
}

}  // namespace wevel
