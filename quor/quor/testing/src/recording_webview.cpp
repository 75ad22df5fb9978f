/*
 * Writes each back-end call into a shared journal and answers with success or a preset failure.
 * The setters and evaluate_script first store their details where the journal has a field for
 * them, then go through record(), which logs the call, picks the answer and runs the hook. The
 * journal's mutex guards each step separately.
 */
#include "quor_testing/recording_webview.hpp"

#include <utility>

#include "foundation/thread_id.hpp"

namespace quor_testing {

// Empties the list, so the next call returns only later scripts; `calls` keeps its entries.
std::vector<std::string> RecordingJournal::take_scripts() {
  std::lock_guard lock(mutex);
  return std::exchange(scripts, {});
}

RecordingWebView::RecordingWebView(std::shared_ptr<RecordingJournal> journal)
    : journal_(std::move(journal)), owner_thread_(foundation::current_thread_id().value) {}

// Does not go through record(), so teardown runs no hook and cannot be made to fail.
RecordingWebView::~RecordingWebView() {
  std::lock_guard lock(journal_->mutex);
  // A window and its controller are destroyed on the thread that made them.
  if (foundation::current_thread_id().value != owner_thread_) ++journal_->wrong_thread_calls;
  journal_->calls.push_back("dropped");
}

std::expected<void, wevel::WevelError> RecordingWebView::record(const std::string& operation, std::string call) {
  std::expected<void, wevel::WevelError> answer;
  std::function<void(const std::string&)> on_call;
  {
    std::lock_guard lock(journal_->mutex);
    if (foundation::current_thread_id().value != owner_thread_) ++journal_->wrong_thread_calls;
    journal_->calls.push_back(call);
    // Failures are looked up by operation name and stay set, so every later call of that operation
    // fails too. The call is journaled either way.
    if (auto it = journal_->failures.find(operation); it != journal_->failures.end())
      answer = std::unexpected(it->second);
    // Copied so that it can run unlocked; a hook that reads the journal would otherwise block on
    // the mutex.
    on_call = journal_->on_call;
  }
  // Outside the lock and after the last use of this object: the hook may let go of the view.
  if (on_call) on_call(call);
  return answer;
}

std::expected<void, wevel::WevelError> RecordingWebView::set_bounds(const wevel::ViewRect& rect) {
  {
    // Released before record() locks the same non-recursive mutex. The bounds are stored even when
    // the operation is set to fail.
    std::lock_guard lock(journal_->mutex);
    journal_->bounds = rect;
  }
  return record("set_bounds", "set_bounds");
}

std::expected<void, wevel::WevelError> RecordingWebView::set_visible(bool visible) {
  return record("set_visible", visible ? "set_visible true" : "set_visible false");
}

std::expected<void, wevel::WevelError> RecordingWebView::focus_parent() {
  return record("focus_parent", "focus_parent");
}

std::expected<void, wevel::WevelError> RecordingWebView::evaluate_script(std::string_view script) {
  {
    std::lock_guard lock(journal_->mutex);
    // Stored before record(), so the hook already finds this script in the journal.
    journal_->scripts.emplace_back(script);
  }
  return record("evaluate_script", "evaluate_script " + std::string(script));
}

std::expected<void, wevel::WevelError> RecordingWebView::set_keyboard_routing(wevel::KeyRoutingConfig config) {
  {
    std::lock_guard lock(journal_->mutex);
    journal_->routing = std::move(config);
  }
  return record("set_keyboard_routing", "set_keyboard_routing");
}

}  // namespace quor_testing
