// A back-end view that records what the proxy asks of it, can be told to
// fail an operation, and checks that every call, and its teardown, comes
// from the thread that created it. Its journal outlives the view, so tests read it after the
// WebView has taken (or dropped) the back end.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "quor/weak_webview.hpp"

namespace quor_testing {

struct RecordingJournal {
  std::mutex mutex;
  // "set_bounds", "set_visible true", "focus_parent", "evaluate_script <script>", "set_keyboard_routing", "dropped"
  std::vector<std::string> calls;
  std::vector<std::string> scripts;
  std::optional<wevel::KeyRoutingConfig> routing;
  std::optional<wevel::ViewRect> bounds;
  // Operation name -> the error it answers with.
  std::map<std::string, wevel::WevelError> failures;
  int wrong_thread_calls = 0;
  // Called with each recorded call, inside it (on the calling thread, no lock held).
  std::function<void(const std::string&)> on_call;

  std::vector<std::string> take_scripts();
};

class RecordingWebView final : public quor::WebViewBackend {
 public:
  explicit RecordingWebView(std::shared_ptr<RecordingJournal> journal);
  ~RecordingWebView() override;

  std::expected<void, wevel::WevelError> set_bounds(const wevel::ViewRect& rect) override;
  std::expected<void, wevel::WevelError> set_visible(bool visible) override;
  std::expected<void, wevel::WevelError> focus_parent() override;
  std::expected<void, wevel::WevelError> evaluate_script(std::string_view script) override;
  std::expected<void, wevel::WevelError> set_keyboard_routing(wevel::KeyRoutingConfig config) override;

 private:
  std::expected<void, wevel::WevelError> record(const std::string& operation, std::string call);

  std::shared_ptr<RecordingJournal> journal_;
  std::uint64_t owner_thread_;
};

}  // namespace quor_testing
