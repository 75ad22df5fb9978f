/*
 * Gathers a web view's settings through chained calls, each of which consumes an expiring builder
 * and returns it by move, so a chain has to continue from the returned value. Scheme registration
 * can't fail mid-chain: a duplicate is kept as a deferred error, which WevelWebView::create takes
 * before it builds anything. SharedEnvironment holds its own COM reference, so the environment
 * stays alive while the settings are passed around.
 */
#include "wevel/builder.hpp"

#include <mutex>
#include <utility>
#include <vector>

#include <WebView2.h>

namespace wevel {

SharedEnvironment::SharedEnvironment(ICoreWebView2Environment* environment) : environment_(environment) {
  if (environment_) environment_->AddRef();
}

void SharedEnvironment::reset() {
  // The member is nulled before Release runs, so a second reset finds null and releases nothing.
  if (auto* old = std::exchange(environment_, nullptr)) old->Release();
}

// Only the address is stored: the context has to live until create has read its data directory.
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
    // The handler registered first stays in place, and a later duplicate doesn't overwrite the
    // first error.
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
  // Copies of the adapting lambda share one handler object, and the response is passed on before
  // the call returns.
  auto shared = std::make_shared<SyncProtocolHandler>(std::move(handler));
  register_scheme(std::move(scheme), [shared](std::string_view id, http::Request request, ProtocolResponder respond) {
    respond((*shared)(id, request));
  });
  return std::move(*this);
}

WevelWebViewBuilder WevelWebViewBuilder::with_url(std::string url) && {
  attributes_.url = std::move(url);
  // Headers set earlier are dropped with the old URL, so they have to be set after this call.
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

}  // namespace wevel
