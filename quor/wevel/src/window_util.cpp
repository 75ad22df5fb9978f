// Text conversion, saturating numbers, work posted through "Wevel::ExecMsg",
// the container window procedure, DPI helpers and placement.
#include <cmath>
#include <limits>
#include <mutex>
#include <unordered_map>

#include "foundation/log.hpp"
#include "foundation/text.hpp"
#include "internal.hpp"

namespace wevel {

// ---- Text ---------------------------------------------------------------------------

namespace {

// Converts text between UTF-8 and wide strings, clamps numbers, runs tasks on a window's thread
// and places windows with regard to DPI. Malformed text becomes replacement characters instead of
// an error. A posted task is listed by window until its message arrives, the window is destroyed
// or posting fails, and whoever takes it off the list frees it. The DPI helpers look up newer
// system functions on first use and fall back when they are missing.
constexpr char32_t kReplacement = 0xFFFD;

// Wide text is UTF-16 where wchar_t has 16 bits (Windows) and UTF-32 otherwise.
void append_wide(std::wstring& out, char32_t code) {
  if constexpr (sizeof(wchar_t) == 2) {
    if (code >= 0x10000) {
      // A code above 0xFFFF is split into a surrogate pair. 0x1F600 less 0x10000 is 0xF600: its
      // upper bits give 0xD83D and its lower ten bits 0xDE00.
      code -= 0x10000;
      out.push_back(static_cast<wchar_t>(0xD800 + (code >> 10)));
      out.push_back(static_cast<wchar_t>(0xDC00 + (code & 0x3FF)));
      return;
    }
  }
  out.push_back(static_cast<wchar_t>(code));
}

bool is_scalar(char32_t code) { return code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF); }

}  // namespace

std::wstring to_wide(std::string_view utf8) {
  constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};  // by sequence length
  std::wstring out;
  // Enough for any input, since no byte yields more than one unit: even a four-byte sequence
  // becomes at most two.
  out.reserve(utf8.size());
  std::size_t i = 0;
  while (i < utf8.size()) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    // Length 0 marks a byte that can't start a sequence: a stray continuation byte, or 0xF8 and
    // above.
    const std::size_t length = lead < 0x80    ? 1
                               : lead >= 0xF8 ? 0
                               : lead >= 0xF0 ? 4
                               : lead >= 0xE0 ? 3
                               : lead >= 0xC0 ? 2
                                              : 0;
    char32_t code = length == 1 ? lead : length == 2 ? lead & 0x1F : length == 3 ? lead & 0x0F : lead & 0x07;
    // A sequence cut off by the end of the text is rejected here, before the loop reads its bytes.
    bool valid = length != 0 && i + length <= utf8.size();
    for (std::size_t k = 1; valid && k < length; ++k) {
      const auto next = static_cast<unsigned char>(utf8[i + k]);
      valid = (next & 0xC0) == 0x80;
      // Each continuation byte adds six bits. For E2 82 AC the code goes from 0x2 to 0x82 and then
      // to 0x20AC.
      code = (code << 6) | (next & 0x3F);
    }
    // Surrogates, codes above 0x10FFFF and overlong forms are refused too. Stepping on by a single
    // byte lets decoding resume at the next good character: C0 80 gives two replacement
    // characters, not a zero.
    if (!valid || !is_scalar(code) || code < kSmallest[length]) {
      append_wide(out, kReplacement);
      i += 1;
      continue;
    }
    append_wide(out, code);
    i += length;
  }
  return out;
}

std::string from_wide(std::wstring_view wide) {
  std::string out;
  out.reserve(wide.size());
  for (std::size_t i = 0; i < wide.size(); ++i) {
    auto code = static_cast<char32_t>(wide[i]);
    if constexpr (sizeof(wchar_t) == 2) {
      // A high surrogate is joined with a low one right after it: 0xD83D and 0xDE00 give 0x1F600.
      // A surrogate without its partner falls through and is written as the replacement character.
      if (code >= 0xD800 && code <= 0xDBFF && i + 1 < wide.size()) {
        const auto low = static_cast<char32_t>(wide[i + 1]);
        if (low >= 0xDC00 && low <= 0xDFFF) {
          code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
          ++i;
        }
      }
    }
    foundation::text::append_utf8(out, is_scalar(code) ? code : kReplacement);
  }
  return out;
}

std::optional<std::string> path_to_utf8(const std::filesystem::path& path) {
  std::string text;
  try {
    const std::u8string bytes = path.u8string();
    text.assign(bytes.begin(), bytes.end());
  } catch (const std::exception&) {  // an unpaired surrogate, or the like
    return std::nullopt;
  }
  if (!foundation::text::is_valid_utf8(text)) return std::nullopt;
  return text;
}

std::filesystem::path path_from_wide(std::wstring_view wide) {
  const std::string utf8 = from_wide(wide);
  // The u8string tells the path that the bytes are UTF-8. A plain std::string would be read in the
  // system's code page on Windows.
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string take_co_task_string(LPWSTR text) {
  // Takes ownership of the text, which must come from the COM task allocator and not be used
  // afterwards. Null gives an empty string.
  if (!text) return {};
  std::string out = from_wide(text);
  CoTaskMemFree(text);
  return out;
}

std::int32_t saturate_i32(double value) noexcept {
  // NaN and the limits are handled before the cast, because converting a double that doesn't fit
  // is undefined. Values in between lose their fraction toward zero, so -2.7 gives -2.
  if (std::isnan(value)) return 0;
  if (value <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) {
    return std::numeric_limits<std::int32_t>::min();
  }
  if (value >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) {
    return std::numeric_limits<std::int32_t>::max();
  }
  return static_cast<std::int32_t>(value);
}

void log_handler_exception(std::string_view what) noexcept {
  JLOG_ERROR(kLogTarget, "WebView2 handler failed: {}", what);
}

// ---- "Wevel::ExecMsg" ------------------------------------------------------------------

namespace {

// Tasks posted and not yet run, by window, so that a window destroyed with
// tasks in its queue frees them.
struct PendingTasks {
  std::mutex mutex;
  std::unordered_multimap<HWND, ExecTask*> tasks;
};

PendingTasks& pending_tasks() {
  static PendingTasks instance;
  return instance;
}

// True means the caller now owns the task and must run or delete it. The pointer is compared but
// not followed, so asking about a task that is already gone does no harm.
bool take_pending(HWND hwnd, ExecTask* task) {
  auto& pending = pending_tasks();
  std::lock_guard lock(pending.mutex);
  auto [first, last] = pending.tasks.equal_range(hwnd);
  for (auto it = first; it != last; ++it) {
    if (it->second == task) {
      pending.tasks.erase(it);
      return true;
    }
  }
  return false;
}

}  // namespace

UINT exec_msg_id() {
  // Windows gives the same number for the same name throughout a session, so one lookup is enough.
  static const UINT id = RegisterWindowMessageA("Wevel::ExecMsg");
  return id;
}

std::expected<void, WevelError> post_exec_task(HWND container, ExecTask task) {
  auto* boxed = new ExecTask(std::move(task));
  auto& pending = pending_tasks();
  {
    std::lock_guard lock(pending.mutex);
    // Listed before posting, since the window's thread may handle the message before PostMessageW
    // returns. It would then find no entry and leave the task unrun.
    pending.tasks.emplace(container, boxed);
  }
  if (!PostMessageW(container, exec_msg_id(), reinterpret_cast<WPARAM>(boxed), 0)) {
    // The error is read first, because the calls that follow could overwrite it. The task is
    // deleted only if it is still listed, as the window's destruction on its own thread may have
    // freed it meanwhile.
    auto error = WevelError::last_error();
    if (take_pending(container, boxed)) delete boxed;
    return std::unexpected(std::move(error));
  }
  return {};
}

LRESULT exec_msg_subclass_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam, UINT_PTR, DWORD_PTR) {
  if (message == exec_msg_id()) {
    auto* task = reinterpret_cast<ExecTask*>(wparam);
    if (take_pending(hwnd, task)) {
      std::unique_ptr<ExecTask> owned(task);
      // Exceptions are logged and stopped here, because they must not unwind through the system
      // code that called the window procedure.
      try {
        (*owned)();
      } catch (const std::exception& error) {
        log_handler_exception(error.what());
      } catch (...) {
        log_handler_exception("unknown exception");
      }
    }
    // Asks for a WM_PAINT even when nothing needs redrawing. This happens for each message of this
    // kind, whether or not a task was found for it.
    RedrawWindow(hwnd, nullptr, nullptr, RDW_INTERNALPAINT);
    return 0;
  }
  if (message == WM_NCDESTROY) {
    // The tasks are collected under the lock and deleted after it. Their captures can run code on
    // destruction, and posting or taking a task there would lock the same mutex again. They are
    // freed on the window's thread, which the release of responder states relies on.
    std::vector<ExecTask*> orphans;
    {
      auto& pending = pending_tasks();
      std::lock_guard lock(pending.mutex);
      auto [first, last] = pending.tasks.equal_range(hwnd);
      for (auto it = first; it != last; ++it) orphans.push_back(it->second);
      pending.tasks.erase(hwnd);
    }
    for (auto* task : orphans) delete task;
  }
  return DefSubclassProc(hwnd, message, wparam, lparam);
}

LRESULT container_window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_SETFOCUS) {
    // The page's own window takes the focus; failures are ignored.
    if (HWND child = GetWindow(hwnd, GW_CHILD)) SetFocus(child);
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

// ---- DPI ----------------------------------------------------------------------------------

namespace {

// The functions of newer Windows versions, found at run time: no header of an
// older SDK declares them, and an older system lacks them.
using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
using GetWindowDpiAwarenessContextFn = DPI_AWARENESS_CONTEXT(WINAPI*)(HWND);
using SetThreadDpiAwarenessContextFn = DPI_AWARENESS_CONTEXT(WINAPI*)(DPI_AWARENESS_CONTEXT);
using GetDpiForMonitorFn = HRESULT(WINAPI*)(HMONITOR, MONITOR_DPI_TYPE, UINT*, UINT*);

struct SystemFunctions {
  GetDpiForWindowFn get_dpi_for_window = nullptr;
  GetWindowDpiAwarenessContextFn get_window_dpi_awareness_context = nullptr;
  SetThreadDpiAwarenessContextFn set_thread_dpi_awareness_context = nullptr;
  GetDpiForMonitorFn get_dpi_for_monitor = nullptr;
};

// Absent when the library or the function is missing.
template <typename Function>
Function load_system_function(LPCWSTR library, LPCSTR name) {
  // The library isn't freed, so the function pointers stay valid for the rest of the process.
  HMODULE module = LoadLibraryW(library);
  FARPROC found = module ? GetProcAddress(module, name) : nullptr;
  return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(found));
}

SystemFunctions resolve() {
  SystemFunctions f;
  f.get_dpi_for_window = load_system_function<GetDpiForWindowFn>(L"user32.dll", "GetDpiForWindow");
  f.get_window_dpi_awareness_context =
      load_system_function<GetWindowDpiAwarenessContextFn>(L"user32.dll", "GetWindowDpiAwarenessContext");
  f.set_thread_dpi_awareness_context =
      load_system_function<SetThreadDpiAwarenessContextFn>(L"user32.dll", "SetThreadDpiAwarenessContext");
  f.get_dpi_for_monitor = load_system_function<GetDpiForMonitorFn>(L"shcore.dll", "GetDpiForMonitor");
  return f;
}

std::mutex g_functions_mutex;
std::optional<SystemFunctions> g_functions;

// Resolved once on first use, then kept.
SystemFunctions system_functions() {
  std::lock_guard lock(g_functions_mutex);
  if (!g_functions) g_functions = resolve();
  // Returns a copy, so callers use the pointers without holding the lock, and a reset doesn't
  // touch a call in progress.
  return *g_functions;
}

}  // namespace

void reset_system_functions_for_testing() {
  std::lock_guard lock(g_functions_mutex);
  g_functions.reset();
}

std::uint32_t window_dpi(HWND window) {
  // Three sources are tried, from newest to oldest: the window's own DPI, its monitor's DPI, then
  // the device context. 96 is the answer when the chosen one fails.
  const auto functions = system_functions();
  if (functions.get_dpi_for_window) {
    const UINT dpi = functions.get_dpi_for_window(window);
    return dpi == 0 ? 96 : dpi;
  }
  if (functions.get_dpi_for_monitor) {
    HMONITOR monitor = MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST);
    if (monitor != nullptr && monitor != reinterpret_cast<HMONITOR>(~std::uintptr_t{0})) {
      UINT x = 0;
      UINT y = 0;
      // One axis is enough, because Windows reports the same effective DPI for both.
      if (functions.get_dpi_for_monitor(monitor, MDT_EFFECTIVE_DPI, &x, &y) == S_OK) return x;
    }
    return 96;
  }
  HDC dc = GetDC(window);
  if (dc == nullptr) return 96;
  std::uint32_t dpi = 96;
  // In a process that isn't DPI aware Windows does the scaling itself, so 96 stays.
  if (IsProcessDPIAware()) dpi = static_cast<std::uint32_t>(GetDeviceCaps(dc, LOGPIXELSX));
  ReleaseDC(window, dc);
  return dpi;
}

ThreadDpiAwarenessGuard::~ThreadDpiAwarenessGuard() {
  // A guard without a previous context changed nothing and so restores nothing.
  if (previous_) {
    if (auto set = system_functions().set_thread_dpi_awareness_context) set(previous_);
  }
}

ThreadDpiAwarenessGuard set_thread_dpi_awareness(HWND window) {
  const auto functions = system_functions();
  // Both functions are needed: one reads the window's context, the other applies it to the thread.
  // The returned guard puts the old context back, so callers keep it alive while they use
  // coordinates.
  if (!functions.get_window_dpi_awareness_context || !functions.set_thread_dpi_awareness_context) {
    return ThreadDpiAwarenessGuard();
  }
  DPI_AWARENESS_CONTEXT context = functions.get_window_dpi_awareness_context(window);
  if (!context) return ThreadDpiAwarenessGuard();
  return ThreadDpiAwarenessGuard(functions.set_thread_dpi_awareness_context(context));
}

std::expected<void, WevelError> apply_bounds(HWND container, ICoreWebView2Controller* controller, std::int32_t width,
                                             std::int32_t height, std::int32_t x, std::int32_t y) {
  auto guard = set_thread_dpi_awareness(container);
  // The controller's bounds are relative to the container, so they start at zero and the offset
  // goes to the container alone. For 800 by 600 at (10, 20) the page gets {0, 0, 800, 600} and the
  // container moves to (10, 20). If the controller refuses, the container stays where it is.
  if (HRESULT hr = controller->put_Bounds(RECT{0, 0, width, height}); FAILED(hr)) {
    return std::unexpected(WevelError::webview2(hr));
  }
  // The asynchronous flag keeps the caller from waiting when the container belongs to another
  // thread.
  if (!SetWindowPos(container, nullptr, x, y, width, height, SWP_ASYNCWINDOWPOS | SWP_NOACTIVATE | SWP_NOZORDER)) {
    return std::unexpected(WevelError::last_error());
  }
  return {};
}

}  // namespace wevel
