// Test controls of the stand-in WebView2 engine: the call journal, failure
// injection per call, optional-interface switches, held back and reordered
// completions, and the fake page with one simulate_* hook per page event.
//
// Thread: the engine's objects and the page hooks belong to the thread that
// created the environment (the GUI thread of a test); the journal and the
// switches may be read and set from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <WebView2.h>

#pragma GCC visibility push(default)

namespace webview2_fake::testing {

// Restores every default: empty journal, no failures, every interface
// offered, completions posted at once, no pages.
void reset();

// Every engine call in order, as "Object.Method(arguments)", for example
// "Settings.put_IsStatusBarEnabled(0)" or "WebView.Navigate(http://a/)";
// the newest 4096 since the last clear.
std::vector<std::string> journal();
void clear_journal();
// Adds a test's own line, so that other observed calls interleave in order.
void note(std::string line);

// The next `times` calls named `call` ("Object.Method" as in the journal)
// fail with `result` (times < 0: every call). Completions are named too:
// "Environment.Completed", "Controller.Completed", "Script.Completed",
// "ExecuteScript.Completed"; a failed completion delivers its error and no object.
void fail_call(std::string_view call, HRESULT result, int times = 1);
// The next completion named `call` reports success without an object.
void complete_without_object(std::string_view call);

// Whether QueryInterface answers for an interface (E_NOINTERFACE when not).
void set_interface_available(REFIID iid, bool available);
template <typename Interface>
void set_interface_available(bool available) {
  set_interface_available(__uuidof(Interface), available);
}

// Held completions stay with the engine until released; releasing posts them
// to the creating thread's message queue, in the order of release.
void hold_completions(bool hold);
std::vector<std::string> held_completions();  // names, oldest first
void release_completion(std::size_t index);
void release_all_completions();

// By default a controller whose parent window was destroyed while it was
// being created fails with ERROR_INVALID_WINDOW_HANDLE; when set, it arrives
// all the same (without windows of its own).
void set_controllers_outlive_their_window(bool outlive);

// The version GetAvailableCoreWebView2BrowserVersionString reports.
void set_runtime_version(std::optional<std::wstring> version);

struct ResourceOutcome {
  bool handled = false;  // a response was put or a deferral taken
  bool deferral_taken = false;
  bool deferral_completed = false;
  std::optional<int> status;
  std::string reason;
  std::string headers;              // the header text as given
  std::optional<std::string> body;  // absent: no content stream
};

struct DownloadOutcome {
  bool cancelled = false;
  bool handled = false;
  std::wstring result_path;
};

struct Environment {
  std::wstring user_data_folder;
  std::wstring additional_browser_arguments;
  std::wstring language;
  bool are_browser_extensions_enabled = false;
  int scroll_bar_style = 0;
};

class Page;

// The environments created since the last reset, oldest first (the newest
// 16), and the pages alive, oldest first. A page lives while its controller
// or web view does, or while a test holds it: a closed editor's page goes
// with its objects, so a test that inspects it afterwards keeps it.
std::vector<Environment> environments();
std::vector<std::shared_ptr<Page>> pages();
std::shared_ptr<Page> last_page();
// While set (until the next reset), every page made is also kept by the
// engine, for tests that inspect a page whose objects the host released.
void retain_pages(bool retain);
// The engine's COM objects not yet released, over the whole process.
std::int64_t live_objects();
// The engine's COM objects whose last release came on a thread other than
// the one that made them, over the whole process (a fault on the real
// platform; tests compare it before and after).
std::int64_t objects_released_off_their_thread();

// The fake page of one controller: what the host layer set and registered,
// and the page events a test raises.
class Page {
 public:
  virtual ~Page() = default;

  virtual HWND container() const = 0;
  // WebView2's own windows, outermost first.
  virtual std::vector<HWND> child_windows() const = 0;
  virtual bool closed() const = 0;
  virtual bool visible() const = 0;
  virtual RECT bounds() const = 0;
  virtual std::optional<COREWEBVIEW2_COLOR> background() const = 0;
  virtual std::vector<std::wstring> init_scripts() const = 0;
  virtual std::vector<std::wstring> navigations() const = 0;  // "url" or "html:<text>"
  virtual std::vector<std::wstring> executed_scripts() const = 0;
  virtual std::vector<std::wstring> resource_filters() const = 0;
  // The result JSON every later ExecuteScript completion reports ("null" at first).
  virtual void set_script_result(std::wstring result_json) = 0;

  // Page events. Each runs the registered handlers at once, on this thread.
  virtual void simulate_window_close_requested() = 0;
  virtual void simulate_title_changed(std::wstring title) = 0;
  virtual void simulate_content_loading() = 0;
  virtual void simulate_navigation_completed(bool success) = 0;
  // Returns whether a handler cancelled it.
  virtual bool simulate_navigation_starting(std::wstring uri) = 0;
  // Returns whether a handler marked it handled.
  virtual bool simulate_new_window_requested(std::wstring uri) = 0;
  virtual DownloadOutcome simulate_download_starting(std::wstring uri, std::wstring proposed_path) = 0;
  // A message posted by the page at `source`; `message` absent: a non-string.
  // Messages of child frames do not reach ICoreWebView2's handlers.
  virtual void simulate_web_message(std::wstring source, std::optional<std::wstring> message,
                                    bool main_frame = true) = 0;
  // A state change of the last download started.
  virtual void simulate_download_state(COREWEBVIEW2_DOWNLOAD_STATE state, std::wstring result_path) = 0;
  virtual COREWEBVIEW2_PERMISSION_STATE simulate_permission_requested(COREWEBVIEW2_PERMISSION_KIND kind) = 0;
  // A request matched by the registered filters. The body's chunks are served
  // by one stream; a read never crosses a chunk boundary, so each chunk ends
  // a read ("fills every read" with a single chunk). The outcome fills in
  // when the host puts a response or completes the deferral.
  virtual std::shared_ptr<const ResourceOutcome> simulate_resource_request(
      std::wstring uri, std::wstring method, std::vector<std::pair<std::wstring, std::wstring>> headers,
      std::vector<std::string> chunks) = 0;
  // Sizes returned by every content-stream read of the last request.
  virtual std::vector<ULONG> last_request_reads() const = 0;
};

}  // namespace webview2_fake::testing

#pragma GCC visibility pop
