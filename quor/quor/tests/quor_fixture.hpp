// The calling thread plays the host's GUI thread: it owns the run loop, the
// editor's web view (a recording back end) and its command handler.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "quor/command.hpp"
#include "quor/invoke.hpp"
#include "quor/webview.hpp"
#include "quor_testing/recording_webview.hpp"
#include "run_loop/run_loop.hpp"
#include "win32_shim/testing.hpp"

namespace quor_test {

using quor::Json;

class EditorFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    loop_ = run_loop::RunLoop::init().value();
    journal_ = std::make_shared<quor_testing::RecordingJournal>();
    webview_.emplace(open_view(journal_));
    handler_ = quor::CommandHandler::create();
    handler_->set_webview(webview_->downgrade());
  }
  void TearDown() override {
    handler_.reset();
    webview_.reset();
    win32_shim::pump_until_idle();
    run_loop::RunLoop::release();
    win32_shim::pump_until_idle();
  }

  static quor::WebView open_view(const std::shared_ptr<quor_testing::RecordingJournal>& journal) {
    return quor::WebView::create(std::make_unique<quor_testing::RecordingWebView>(journal),
                                 quor::new_page_load_state_cell())
        .value();
  }

  // Sends a page message as the page would, lets the loop run, and returns the scripts the page received.
  std::vector<std::string> invoke(const std::string& text) {
    quor::receive_ipc_message(handler_, text);
    win32_shim::pump_until_idle();
    return journal_->take_scripts();
  }
  std::vector<std::string> invoke(const Json& request) { return invoke(request.dump()); }

  // The one reply script of a request {cmd, callback 1, error 2, inner}.
  std::string call(const std::string& command, const Json& inner) {
    Json request{{"cmd", command}, {"callback", 1}, {"error", 2}};
    if (!inner.is_null()) request["inner"] = inner;
    auto scripts = invoke(request);
    EXPECT_EQ(scripts.size(), 1u) << command;
    return scripts.empty() ? std::string() : scripts.front();
  }

  static std::string ok(const std::string& json_text) {
    return "window.__QUOR_INTERNALS__.invoke[1](" + json_text + ")";
  }
  static std::string failed(const std::string& json_text) {
    return "window.__QUOR_INTERNALS__.invoke[2](new Error(" + json_text + "))";
  }

  std::shared_ptr<run_loop::RunLoop> loop_;
  std::shared_ptr<quor_testing::RecordingJournal> journal_;
  std::optional<quor::WebView> webview_;
  std::shared_ptr<quor::CommandHandler> handler_;
};

}  // namespace quor_test
