// A host window on the test thread, the stand-in engine reset around every
// test, and one journal that interleaves engine and window calls.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "foundation/log_capture.hpp"
#include "internal.hpp"
#include "webview2_fake/testing.hpp"
#include "wevel/webview.hpp"
#include "win32_shim/desktop_testing.hpp"
#include "win32_shim/testing.hpp"

namespace wevel::test {

namespace fake = webview2_fake::testing;

struct HostMessage {
  UINT message;
  WPARAM wparam;
};

class WevelTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The builder this system uses: two custom schemes, an IPC handler, a
  // page-load handler, a bootstrap script and the packaged page's URL.
  WevelWebViewBuilder product_builder();
  std::unique_ptr<WevelWebView> create(WevelWebViewBuilder builder);
  std::unique_ptr<WevelWebView> create_ready(WevelWebViewBuilder builder);
  static void pump() { win32_shim::pump_until_idle(); }
  // The journal lines that begin with any of the prefixes, in order.
  static std::vector<std::string> journal(std::initializer_list<std::string_view> prefixes);

  WevelWebContext context_;
  HWND host_ = nullptr;
  std::vector<http::Request> ipc_messages_;
  std::vector<std::pair<PageLoadEvent, std::string>> page_loads_;
  std::vector<std::pair<std::string, std::string>> reports_;
  std::vector<http::Request> served_;
  std::unique_ptr<foundation::log::LogCapture> logs_;

 public:
  static std::vector<HostMessage>& host_messages();
};

}  // namespace wevel::test
