// A back-end view for benchmarks: counts the scripts it is asked to run and
// keeps nothing, so measuring the road to the page costs no journal.
#pragma once

#include <cstddef>

#include "quor/weak_webview.hpp"

namespace quor_testing {

class CountingWebView final : public quor::WebViewBackend {
 public:
  explicit CountingWebView(std::size_t& scripts) : scripts_(scripts) {}
  std::expected<void, wevel::WevelError> set_bounds(const wevel::ViewRect&) override { return {}; }
  std::expected<void, wevel::WevelError> set_visible(bool) override { return {}; }
  std::expected<void, wevel::WevelError> focus_parent() override { return {}; }
  std::expected<void, wevel::WevelError> evaluate_script(std::string_view script) override {
    scripts_ += script.empty() ? 0 : 1;
    return {};
  }
  std::expected<void, wevel::WevelError> set_keyboard_routing(wevel::KeyRoutingConfig) override { return {}; }

 private:
  std::size_t& scripts_;
};

}  // namespace quor_testing
