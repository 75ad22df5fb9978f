// Internal state of the stand-in engine shared by its objects and the test
// controls.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <WebView2.h>
#include "webview2_fake/testing.hpp"

namespace webview2_fake::detail {

using testing::Environment;
using testing::Page;

// Journals the call and answers the failure injected for it, else S_OK.
HRESULT record_call(std::string_view name, std::string_view arguments = {});
// Journals only.
void journal(std::string entry);
// The failure injected for a completion, consumed; nullopt: success.
struct CompletionResult {
  HRESULT result = S_OK;
  bool with_object = true;
};
CompletionResult completion_result(std::string_view name);
bool interface_available(REFIID iid);

// Posts `task` to the calling thread's message queue (or holds it back).
void post_completion(std::string name, std::function<void()> task);

// The records of environments and pages: the newest environments, and
// every page while an engine object or a test still holds it.
void add_environment(Environment environment);
void add_page(const std::shared_ptr<Page>& page);
// Counts the engine's live objects (testing::live_objects).
void count_object(int change) noexcept;
// Counts objects whose last reference went on a thread other than the one
// that made them (testing::objects_released_off_their_thread).
void count_release_off_thread() noexcept;
bool controllers_outlive_their_window();
std::optional<std::wstring> runtime_version();

std::string narrow(std::wstring_view text);
LPWSTR co_task_string(std::wstring_view text);

// A COM object over a single chain of interfaces, Top the most derived.
template <typename Top, typename... Chain>
class Object : public Top {
 public:
  HRESULT QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (riid == __uuidof(IUnknown)) {
      *out = static_cast<IUnknown*>(static_cast<Top*>(this));
      AddRef();
      return S_OK;
    }
    // The first interface of the chain that is asked for and available.
    const bool found =
        ((riid == __uuidof(Chain) && interface_available(riid) && (*out = static_cast<Chain*>(this), true)) || ...);
    if (!found) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  Object() noexcept { count_object(+1); }
  ULONG AddRef() override { return ++references_; }
  // WebView2's objects belong to the thread that made them (the UI thread);
  // one released elsewhere is counted as the fault it is.
  ULONG Release() override {
    ULONG left = --references_;
    if (left == 0) {
      if (GetCurrentThreadId() != made_on_) count_release_off_thread();
      delete this;
    }
    return left;
  }

 protected:
  virtual ~Object() { count_object(-1); }

 private:
  std::atomic<ULONG> references_{1};
  const DWORD made_on_ = GetCurrentThreadId();
};

}  // namespace webview2_fake::detail
