#include "engine.hpp"

#include <fmt/format.h>

#include <cstring>
#include <deque>
#include <map>
#include <utility>

#include <WebView2EnvironmentOptions.h>
#include "foundation/text.hpp"
#include "win32_shim/windows.h"

namespace webview2_fake::detail {
namespace {

struct Failure {
  HRESULT result;
  int times;  // < 0: always
};

// `task` is an owning raw pointer: code that takes an entry out of `held` must hand it to
// post_task or delete it, as release_completion and reset do. `dispatcher` belongs to the thread
// that began the call, so a release from another thread still runs the callback there.
struct HeldCompletion {
  std::string name;
  HWND dispatcher;
  std::function<void()>* task;
};

// The journal and the environment records keep only their newest entries,
// so a process that opens editors for ever stays flat; tests clear them
// before what they inspect.
constexpr std::size_t kJournalLimit = 4096;
constexpr std::size_t kEnvironmentLimit = 16;

struct EngineState {
  std::mutex mutex;
  std::deque<std::string> journal;
  // std::less<> lets a lookup take a string_view without building a std::string.
  std::map<std::string, Failure, std::less<>> failures;
  std::map<std::string, int, std::less<>> without_object;
  std::vector<IID> unavailable;
  bool hold = false;
  std::vector<HeldCompletion> held;
  std::optional<std::wstring> runtime_version = L"131.0.2903.70";
  bool controllers_outlive_window = false;
  std::deque<Environment> environments;
  // A page lives as long as its controller or web view (or a test holding it).
  std::vector<std::weak_ptr<Page>> pages;
  // Kept for tests that inspect pages after their objects went (retain_pages).
  bool retain_pages = false;
  // Emptied by reset alone; turning retain_pages off stops additions but lets go of nothing.
  std::vector<std::shared_ptr<Page>> retained;
};

// Outside the state: objects may still go while static objects are destroyed.
constinit std::atomic<std::int64_t> live_object_count{0};
constinit std::atomic<std::int64_t> off_thread_release_count{0};

EngineState& state() {
  static EngineState instance;
  return instance;
}

constexpr UINT kCompletionMessage = WM_APP + 0x2F0;
constexpr wchar_t kDispatcherClass[] = L"WebView2FakeDispatcher";

LRESULT dispatcher_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == kCompletionMessage) {
    // Takes ownership back from the message, so the box is freed even when the callback throws.
    std::unique_ptr<std::function<void()>> task(reinterpret_cast<std::function<void()>*>(wparam));
    (*task)();
    return 0;
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

// WebView2 delivers completions through a message window of the creating thread.
HWND thread_dispatcher() {
  thread_local HWND dispatcher = nullptr;
  if (dispatcher && IsWindow(dispatcher)) return dispatcher;
  WNDCLASSW window_class{};
  window_class.lpfnWndProc = dispatcher_proc;
  window_class.lpszClassName = kDispatcherClass;
  RegisterClassW(&window_class);  // may exist already
  // HWND_MESSAGE makes a window that is never shown and exists to receive messages; a callback
  // posted to it waits until this thread pumps its queue.
  dispatcher = CreateWindowExW(0, kDispatcherClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  return dispatcher;
}

void post_task(HWND dispatcher, std::function<void()>* task) {
  // A posted message owns the box until dispatcher_proc takes it; when posting fails, nothing else
  // would free it.
  if (!PostMessageW(dispatcher, kCompletionMessage, reinterpret_cast<WPARAM>(task), 0)) delete task;
}

// Lock held.
void append_journal(EngineState& s, std::string entry) {
  s.journal.push_back(std::move(entry));
  if (s.journal.size() > kJournalLimit) s.journal.pop_front();
}

}  // namespace

// The line is journaled before the failure is looked up, so a failing call shows in the journal
// too. A positive count drops by one per call: with times 2 it goes to 1, then to 0 and the entry
// is erased, and the third call gets S_OK. A negative count is left alone.
HRESULT record_call(std::string_view name, std::string_view arguments) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  append_journal(s, fmt::format("{}({})", name, arguments));
  auto found = s.failures.find(name);
  if (found == s.failures.end()) return S_OK;
  // Copied first, since the erase below invalidates `found`.
  HRESULT result = found->second.result;
  if (found->second.times > 0 && --found->second.times == 0) s.failures.erase(found);
  return result;
}

void journal(std::string entry) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  append_journal(s, std::move(entry));
}

CompletionResult completion_result(std::string_view name) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  // A failure goes before a missing object and leaves the without_object count as it was.
  if (auto found = s.failures.find(name); found != s.failures.end()) {
    HRESULT result = found->second.result;
    if (found->second.times > 0 && --found->second.times == 0) s.failures.erase(found);
    return {result, false};
  }
  if (auto found = s.without_object.find(name); found != s.without_object.end()) {
    if (--found->second == 0) s.without_object.erase(found);
    return {S_OK, false};
  }
  return {};
}

bool interface_available(REFIID iid) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  for (const auto& off : s.unavailable) {
    if (off == iid) return false;
  }
  return true;
}

void post_completion(std::string name, std::function<void()> task) {
  // Looked up on the calling thread, before any holding, because the window decides which thread
  // runs the callback.
  HWND dispatcher = thread_dispatcher();
  auto* boxed = new std::function<void()>(std::move(task));
  {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    if (s.hold) {
      s.held.push_back({std::move(name), dispatcher, boxed});
      return;
    }
  }
  post_task(dispatcher, boxed);
}

void add_environment(Environment environment) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.environments.push_back(std::move(environment));
  if (s.environments.size() > kEnvironmentLimit) s.environments.pop_front();
}

void add_page(const std::shared_ptr<Page>& page) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  // Drops the records of pages already gone, so the list doesn't grow with each page ever made.
  std::erase_if(s.pages, [](const std::weak_ptr<Page>& entry) { return entry.expired(); });
  s.pages.push_back(page);
  if (s.retain_pages) s.retained.push_back(page);
}

// Relaxed order is enough: the counter guards no other data.
void count_object(int change) noexcept { live_object_count.fetch_add(change, std::memory_order_relaxed); }

void count_release_off_thread() noexcept { off_thread_release_count.fetch_add(1, std::memory_order_relaxed); }

bool controllers_outlive_their_window() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  return s.controllers_outlive_window;
}

std::optional<std::wstring> runtime_version() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  return s.runtime_version;
}

// Takes each wchar_t as a whole code point, which holds where wchar_t is 32 bits wide.
std::string narrow(std::wstring_view text) {
  std::string out;
  for (wchar_t c : text) foundation::text::append_utf8(out, static_cast<char32_t>(c));
  return out;
}

// The caller owns the result and frees it with CoTaskMemFree; nullptr means the allocation failed.
LPWSTR co_task_string(std::wstring_view text) {
  auto* out = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
  if (!out) return nullptr;
  std::memcpy(out, text.data(), text.size() * sizeof(wchar_t));
  out[text.size()] = L'\0';
  return out;
}

}  // namespace webview2_fake::detail

namespace webview2_fake::testing {

using detail::state;

void reset() {
  auto& s = state();
  // Both lists are moved out under the lock and destroyed after it. Destroying a callback or a
  // page releases COM objects, whose code may call back into the engine, and the mutex is not
  // recursive.
  std::vector<detail::HeldCompletion> held;
  std::vector<std::shared_ptr<Page>> retained;
  {
    std::lock_guard lock(s.mutex);
    s.journal.clear();
    s.failures.clear();
    s.without_object.clear();
    s.unavailable.clear();
    s.hold = false;
    held = std::exchange(s.held, {});
    s.runtime_version = L"131.0.2903.70";
    s.controllers_outlive_window = false;
    s.environments.clear();
    s.pages.clear();
    s.retain_pages = false;
    retained = std::exchange(s.retained, {});
  }
  for (auto& entry : held) delete entry.task;
}

std::vector<std::string> journal() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  return {s.journal.begin(), s.journal.end()};
}

void clear_journal() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.journal.clear();
}

void note(std::string line) { detail::journal(std::move(line)); }

void fail_call(std::string_view call, HRESULT result, int times) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  // Replaces an earlier failure of the same name, count included.
  s.failures.insert_or_assign(std::string(call), detail::Failure{result, times});
}

void complete_without_object(std::string_view call) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  // Adds up: two calls make the next two completions arrive without an object.
  ++s.without_object[std::string(call)];
}

void set_interface_available(REFIID iid, bool available) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  // Erasing first keeps one entry per interface, so a single call with true is enough to offer it
  // again.
  std::erase(s.unavailable, iid);
  if (!available) s.unavailable.push_back(iid);
}

void hold_completions(bool hold) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  // Turning this off affects later completions; those already held wait for a release call.
  s.hold = hold;
}

std::vector<std::string> held_completions() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  std::vector<std::string> names;
  for (const auto& entry : s.held) names.push_back(entry.name);
  return names;
}

void release_completion(std::size_t index) {
  detail::HeldCompletion entry;
  {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    // An index past the end is ignored. Later entries move down by one, so after releasing 0 the
    // former entry 1 is the new 0.
    if (index >= s.held.size()) return;
    entry = s.held[index];
    s.held.erase(s.held.begin() + static_cast<std::ptrdiff_t>(index));
  }
  detail::post_task(entry.dispatcher, entry.task);
}

void release_all_completions() {
  while (!held_completions().empty()) release_completion(0);
}

void set_runtime_version(std::optional<std::wstring> version) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.runtime_version = std::move(version);
}

void set_controllers_outlive_their_window(bool outlive) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.controllers_outlive_window = outlive;
}

std::vector<Environment> environments() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  return {s.environments.begin(), s.environments.end()};
}

std::vector<std::shared_ptr<Page>> pages() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  std::vector<std::shared_ptr<Page>> live;
  for (const auto& entry : s.pages) {
    if (auto page = entry.lock()) live.push_back(std::move(page));
  }
  return live;
}

void retain_pages(bool retain) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.retain_pages = retain;
}

std::int64_t live_objects() { return detail::live_object_count.load(std::memory_order_relaxed); }

std::int64_t objects_released_off_their_thread() {
  return detail::off_thread_release_count.load(std::memory_order_relaxed);
}

std::shared_ptr<Page> last_page() {
  auto all = pages();
  return all.empty() ? nullptr : all.back();
}

}  // namespace webview2_fake::testing
