// Placement, visibility, focus, keyboard state, DPI, system information and
// module loading.
#include "win32_shim/desktop.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <mutex>

#include "desktop_state.hpp"
#include "shim_state.hpp"
#include "win32_shim/desktop_testing.hpp"
#include "win32_shim/testing.hpp"

namespace win32_shim::detail {
namespace {

// Simulates the desktop services around a window: placement, visibility, focus, keys, DPI,
// monitor, device context, version and locale. The settings live in one Desktop object behind its
// own mutex, while focus and thread DPI awareness are thread-local. Tests change the settings
// through the win32_shim setters, the Windows-named functions read them, and reset_desktop
// restores the defaults. Window data comes from the separate registry under its own lock, and that
// lock is released before the observer is called or a message is sent.
struct Desktop {
  std::mutex mutex;
  std::map<HWND, UINT> window_dpi;
  std::map<HWND, DPI_AWARENESS_CONTEXT> window_contexts;
  bool monitor_valid = true;
  UINT monitor_dpi = 96;
  HRESULT monitor_result = S_OK;
  bool dc_valid = true;
  int logpixelsx = 96;
  bool process_aware = false;
  std::map<int, bool> keys;
  DWORD major = 10;
  DWORD minor = 0;
  std::wstring locale = L"en-US";
  std::function<void(std::string)> observer;
  int live_dcs = 0;
};

// Built on first use, so a caller running during static initialization gets a complete object.
Desktop& desktop() {
  static Desktop instance;
  return instance;
}

// Null means that this thread has set no context yet; GetThreadDpiAwarenessContext reports that as
// unaware.
thread_local DPI_AWARENESS_CONTEXT t_awareness = nullptr;
thread_local HWND t_focus = nullptr;

// Made-up handle values that are compared here and not dereferenced.
const auto kMonitor = reinterpret_cast<HMONITOR>(static_cast<std::uintptr_t>(0x10001));
const auto kDeviceContext = reinterpret_cast<HDC>(static_cast<std::uintptr_t>(0x20001));

UINT get_dpi_for_window(HWND hwnd) {
  if (!IsWindow(hwnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  auto& d = desktop();
  std::lock_guard lock(d.mutex);
  auto found = d.window_dpi.find(hwnd);
  // A live window without an entry reports 96, so 0 is left to mean an invalid handle.
  return found == d.window_dpi.end() ? 96 : found->second;
}

DPI_AWARENESS_CONTEXT get_window_dpi_awareness_context(HWND hwnd) {
  auto& d = desktop();
  std::lock_guard lock(d.mutex);
  auto found = d.window_contexts.find(hwnd);
  return found == d.window_contexts.end() ? nullptr : found->second;
}

DPI_AWARENESS_CONTEXT set_thread_dpi_awareness_context(DPI_AWARENESS_CONTEXT context) {
  observe(fmt::format("SetThreadDpiAwarenessContext({})", reinterpret_cast<std::intptr_t>(context)));
  // A null context is still reported to the observer but leaves the thread's setting as it was.
  if (context == nullptr) return nullptr;
  return std::exchange(t_awareness, context);
}

std::int32_t get_dpi_for_monitor(HMONITOR monitor, MONITOR_DPI_TYPE, UINT* x, UINT* y) {
  auto& d = desktop();
  std::lock_guard lock(d.mutex);
  if (monitor != kMonitor) return E_INVALIDARG;
  // A configured failure returns before x and y are written, so the caller's values stay
  // untouched.
  if (FAILED(d.monitor_result)) return d.monitor_result;
  *x = d.monitor_dpi;
  *y = d.monitor_dpi;
  return S_OK;
}

// ntdll's RtlGetVersion: an NTSTATUS, 0 on success.
LONG rtl_get_version(RTL_OSVERSIONINFOW* version) {
  if (!version) return static_cast<LONG>(0xC000000D);  // STATUS_INVALID_PARAMETER
  auto& d = desktop();
  std::lock_guard lock(d.mutex);
  version->dwMajorVersion = d.major;
  version->dwMinorVersion = d.minor;
  // The build number depends on the major version alone: 10 and above give 19045, lower ones 7601,
  // whatever the minor version.
  version->dwBuildNumber = d.major >= 10 ? 19045 : 7601;
  version->dwPlatformId = 2;
  version->szCSDVersion[0] = L'\0';
  return 0;
}

}  // namespace

void register_optional_functions() {
  static std::once_flag once;
  // The registered pointers are stored as untyped functions, so a caller has to cast each one back
  // to the exact signature defined above. Repeated calls do nothing, which lets LoadLibraryW and
  // reset_desktop both call this freely.
  std::call_once(once, [] {
    register_function("user32.dll", "GetDpiForWindow",
                      reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(&get_dpi_for_window)));
    register_function("user32.dll", "GetWindowDpiAwarenessContext",
                      reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(&get_window_dpi_awareness_context)));
    register_function("user32.dll", "SetThreadDpiAwarenessContext",
                      reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(&set_thread_dpi_awareness_context)));
    register_function("shcore.dll", "GetDpiForMonitor",
                      reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(&get_dpi_for_monitor)));
    register_function("ntdll.dll", "RtlGetVersion",
                      reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(&rtl_get_version)));
  });
}

namespace {

// The window's top-left corner in screen coordinates.
bool screen_origin(HWND hwnd, POINT& origin) {
  // Takes the registry lock itself, so the caller must not already hold it.
  std::shared_lock lock(registry().mutex);
  auto window = find_window_locked(hwnd);
  if (!window) return false;
  origin = {0, 0};
  // Each rectangle is relative to its parent, so the corners add up along the chain until no
  // parent is found. A child at (10, 20) in a top-level window at (100, 50) gives (110, 70).
  for (; window; window = find_window_locked(window->parent)) {
    origin.x += window->rect.left;
    origin.y += window->rect.top;
  }
  return true;
}

}  // namespace

void observe(const std::string& line) {
  std::function<void(std::string)> observer;
  {
    auto& d = desktop();
    std::lock_guard lock(d.mutex);
    // The observer is copied under the lock and called after it is released. It may therefore call
    // functions that lock the same non-recursive mutex, or replace itself, without a deadlock.
    observer = d.observer;
  }
  if (observer) observer(line);
}

}  // namespace win32_shim::detail

using namespace win32_shim::detail;

ATOM RegisterClassExW(const WNDCLASSEXW* wnd_class) {
  // The caller must fill in cbSize, as that is how the structure is recognized; a wrong size
  // registers nothing.
  if (!wnd_class || wnd_class->cbSize != sizeof(WNDCLASSEXW)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // The small icon is dropped here because WNDCLASSW has no field for it, which is why
  // GetClassInfoExW reports it as null.
  WNDCLASSW plain{wnd_class->style,        wnd_class->lpfnWndProc,  wnd_class->cbClsExtra, wnd_class->cbWndExtra,
                  wnd_class->hInstance,    wnd_class->hIcon,        wnd_class->hCursor,    wnd_class->hbrBackground,
                  wnd_class->lpszMenuName, wnd_class->lpszClassName};
  return RegisterClassW(&plain);
}

BOOL GetClassInfoExW(HINSTANCE instance, LPCWSTR class_name, WNDCLASSEXW* wnd_class) {
  WNDCLASSW plain{};
  if (!wnd_class) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The caller's structure is written only after the lookup succeeds, and its cbSize is set here,
  // not checked.
  if (!GetClassInfoW(instance, class_name, &plain)) return FALSE;
  *wnd_class = WNDCLASSEXW{sizeof(WNDCLASSEXW), plain.style,        plain.lpfnWndProc,   plain.cbClsExtra,
                           plain.cbWndExtra,    plain.hInstance,    plain.hIcon,         plain.hCursor,
                           plain.hbrBackground, plain.lpszMenuName, plain.lpszClassName, nullptr};
  return TRUE;
}

BOOL SetWindowPos(HWND hwnd, HWND, int x, int y, int cx, int cy, UINT flags) {
  RECT rect{};
  {
    std::shared_lock lock(registry().mutex);
    auto window = find_window_locked(hwnd);
    if (!window) {
      lock.unlock();
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    // Copied so that the lock can go before the observer and MoveWindow run; the copy supplies
    // whatever the flags say to keep.
    rect = window->rect;
  }
  // Logs the arguments as passed, before SWP_NOMOVE or SWP_NOSIZE replaces them with current
  // values.
  observe(fmt::format("SetWindowPos({},{},{},{},{},{:#x})", win32_shim::handle_text(hwnd), x, y, cx, cy, flags));
  if ((flags & SWP_NOMOVE) != 0) {
    x = rect.left;
    y = rect.top;
  }
  if ((flags & SWP_NOSIZE) != 0) {
    cx = rect.right - rect.left;
    cy = rect.bottom - rect.top;
  }
  // The window rectangle stays representable, as the system limits sizes.
  const auto fit = [](int origin, int extent) {
    // The sum is made in 64 bits so that it cannot overflow. With x at 2147483000 and cx at 1000,
    // the end is cut to 2147483647 and the width becomes 647.
    const auto end = std::clamp<std::int64_t>(std::int64_t{origin} + extent, INT32_MIN, INT32_MAX);
    return static_cast<int>(end - origin);
  };
  // This has to follow the flag handling, since the limit depends on the final origin.
  cx = fit(x, cx);
  cy = fit(y, cy);
  if (!MoveWindow(hwnd, x, y, cx, cy, TRUE)) return FALSE;
  // Visibility changes after the move, so a WM_SHOWWINDOW handler sees the new rectangle. With
  // both flags set the window ends up hidden.
  if ((flags & SWP_SHOWWINDOW) != 0) ShowWindow(hwnd, SW_SHOW);
  if ((flags & SWP_HIDEWINDOW) != 0) ShowWindow(hwnd, SW_HIDE);
  return TRUE;
}

BOOL ShowWindow(HWND hwnd, int command) {
  bool was_visible = false;
  {
    std::unique_lock lock(registry().mutex);
    auto window = find_window_locked(hwnd);
    if (!window) {
      lock.unlock();
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    was_visible = (window->style & WS_VISIBLE) != 0;
    // SW_HIDE clears the style bit and every other command sets it; minimizing and maximizing are
    // not told apart.
    if (command == SW_HIDE) {
      window->style &= ~WS_VISIBLE;
    } else {
      window->style |= WS_VISIBLE;
    }
  }
  observe(fmt::format("ShowWindow({},{})", win32_shim::handle_text(hwnd), command));
  const bool now_visible = command != SW_HIDE;
  // The message goes out only on a real change, so showing a visible window twice sends it once.
  // The registry lock is already released, because the window procedure may call back into these
  // functions.
  if (was_visible != now_visible) SendMessageW(hwnd, WM_SHOWWINDOW, now_visible ? 1 : 0, 0);
  // The result is the earlier visibility, so FALSE is also the normal answer when a hidden window
  // is shown.
  return was_visible ? TRUE : FALSE;
}

BOOL RedrawWindow(HWND hwnd, const RECT*, HRGN, UINT) {
  if (hwnd && !IsWindow(hwnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  return TRUE;
}

HWND GetWindow(HWND hwnd, UINT command) {
  std::shared_lock lock(registry().mutex);
  auto window = find_window_locked(hwnd);
  if (!window) {
    lock.unlock();
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  if (command == GW_CHILD) {
    for (HWND child : window->children) {
      auto found = find_window_locked(child);
      // Children that are being destroyed are passed over, so the result is the first one still in
      // use.
      if (found && !found->destroying) return child;
    }
    return nullptr;
  }
  if (command == GW_HWNDNEXT || command == GW_HWNDPREV || command == GW_HWNDFIRST || command == GW_HWNDLAST) {
    auto parent = find_window_locked(window->parent);
    // Siblings are found through the parent's child list, so a window without a registered parent
    // has none and gets null with no error set.
    if (!parent) return nullptr;
    auto& siblings = parent->children;
    auto it = std::find(siblings.begin(), siblings.end(), hwnd);
    if (command == GW_HWNDFIRST) return siblings.front();
    if (command == GW_HWNDLAST) return siblings.back();
    if (command == GW_HWNDNEXT) return it + 1 == siblings.end() ? nullptr : *(it + 1);
    return it == siblings.begin() ? nullptr : *(it - 1);
  }
  SetLastError(ERROR_INVALID_PARAMETER);
  return nullptr;
}

BOOL ScreenToClient(HWND hwnd, POINT* point) {
  POINT origin{};
  // The client area is taken to start at the window's own corner, with no frame in between. For an
  // origin of (110, 70), the screen point (115, 75) becomes (5, 5).
  if (!point || !screen_origin(hwnd, origin)) return FALSE;
  point->x -= origin.x;
  point->y -= origin.y;
  return TRUE;
}

BOOL ClientToScreen(HWND hwnd, POINT* point) {
  POINT origin{};
  if (!point || !screen_origin(hwnd, origin)) return FALSE;
  point->x += origin.x;
  point->y += origin.y;
  return TRUE;
}

HWND SetFocus(HWND hwnd) {
  if (hwnd != nullptr) {
    auto window = find_window(hwnd);
    // Focus belongs to a thread, so a window of another thread is refused with
    // ERROR_ACCESS_DENIED.
    if (!window || window->thread_id != GetCurrentThreadId()) {
      SetLastError(window ? ERROR_ACCESS_DENIED : ERROR_INVALID_WINDOW_HANDLE);
      return nullptr;
    }
  }
  observe(fmt::format("SetFocus({})", win32_shim::handle_text(hwnd)));
  HWND previous = t_focus;
  // A window destroyed while it had the focus gets no WM_KILLFOCUS and is not returned as the
  // previous one.
  if (previous && !IsWindow(previous)) previous = nullptr;
  // Set before the messages are sent, so a handler calling GetFocus already sees the new window.
  // Focusing the same window again sends neither message.
  t_focus = hwnd;
  if (previous && previous != hwnd) SendMessageW(previous, WM_KILLFOCUS, reinterpret_cast<WPARAM>(hwnd), 0);
  if (hwnd && previous != hwnd) SendMessageW(hwnd, WM_SETFOCUS, reinterpret_cast<WPARAM>(previous), 0);
  // Null is also a valid result when nothing had the focus, so the cleared error code lets a
  // caller tell that from a failure.
  SetLastError(ERROR_SUCCESS);
  return previous;
}

HWND GetFocus() { return t_focus && IsWindow(t_focus) ? t_focus : nullptr; }

short GetKeyState(int virtual_key) {
  auto& d = desktop();
  std::lock_guard lock(d.mutex);
  auto found = d.keys.find(virtual_key);
  // The high bit makes the short negative, which is how callers test for a pressed key. The low
  // toggle bit is not reported.
  return found != d.keys.end() && found->second ? static_cast<short>(0x8000) : 0;
}

HMODULE LoadLibraryW(LPCWSTR file_name) {
  // Registration comes first, so the optional functions are there to be looked up once the caller
  // has the handle. No file is loaded here.
  register_optional_functions();
  return GetModuleHandleW(file_name);
}

HMONITOR MonitorFromWindow(HWND, DWORD) {
  auto& d = desktop();
  std::lock_guard lock(d.mutex);
  return d.monitor_valid ? kMonitor : nullptr;
}

HDC GetDC(HWND) {
  auto& d = desktop();
  std::lock_guard lock(d.mutex);
  if (!d.dc_valid) return nullptr;
  // Counted so that a test can compare GetDC calls with ReleaseDC calls through
  // live_device_contexts.
  ++d.live_dcs;
  return kDeviceContext;
}

int ReleaseDC(HWND, HDC dc) {
  auto& d = desktop();
  std::lock_guard lock(d.mutex);
  if (dc != kDeviceContext) return 0;
  --d.live_dcs;
  return 1;
}

int GetDeviceCaps(HDC dc, int index) {
  auto& d = desktop();
  std::lock_guard lock(d.mutex);
  if (dc != kDeviceContext) return 0;
  // One value serves both axes, and any other index yields 0.
  return index == LOGPIXELSX || index == LOGPIXELSY ? d.logpixelsx : 0;
}

DPI_AWARENESS_CONTEXT GetThreadDpiAwarenessContext() {
  return t_awareness != nullptr ? t_awareness : DPI_AWARENESS_CONTEXT_UNAWARE;
}

DPI_AWARENESS GetAwarenessFromDpiAwarenessContext(DPI_AWARENESS_CONTEXT context) {
  if (context == DPI_AWARENESS_CONTEXT_UNAWARE) return DPI_AWARENESS_UNAWARE;
  if (context == DPI_AWARENESS_CONTEXT_SYSTEM_AWARE) return DPI_AWARENESS_SYSTEM_AWARE;
  if (context == DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE || context == DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2) {
    return DPI_AWARENESS_PER_MONITOR_AWARE;
  }
  // Null and contexts not listed above end up here.
  return DPI_AWARENESS_INVALID;
}

BOOL IsProcessDPIAware() {
  auto& d = desktop();
  std::lock_guard lock(d.mutex);
  return d.process_aware ? TRUE : FALSE;
}

LANGID GetUserDefaultUILanguage() { return 0x0409; }

int LCIDToLocaleName(LCID, LPWSTR name, int name_length, DWORD) {
  auto& d = desktop();
  std::lock_guard lock(d.mutex);
  if (d.locale.empty()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // The count includes the terminator: "en-US" needs 6, so a buffer of 5 fails and nothing is
  // written.
  const int needed = static_cast<int>(d.locale.size()) + 1;
  if (!name || name_length < needed) {
    SetLastError(122);  // ERROR_INSUFFICIENT_BUFFER
    return 0;
  }
  std::copy(d.locale.begin(), d.locale.end(), name);
  name[d.locale.size()] = L'\0';
  return needed;
}

namespace win32_shim {

void reset_desktop() {
  register_optional_functions();
  reset_function_availability();
  {
    auto& d = desktop();
    // The values set in this block repeat the member defaults of Desktop and have to be kept equal
    // to them.
    std::lock_guard lock(d.mutex);
    d.window_dpi.clear();
    d.window_contexts.clear();
    d.monitor_valid = true;
    d.monitor_dpi = 96;
    d.monitor_result = S_OK;
    d.dc_valid = true;
    d.logpixelsx = 96;
    d.process_aware = false;
    d.keys.clear();
    d.major = 10;
    d.minor = 0;
    d.locale = L"en-US";
    d.observer = nullptr;
    d.live_dcs = 0;
  }
  // These two are thread-local, so only the calling thread's awareness and focus are reset.
  t_awareness = nullptr;
  t_focus = nullptr;
  detail::reset_drops();
}

void set_window_dpi(HWND hwnd, UINT dpi) {
  auto& d = desktop();
  std::lock_guard lock(d.mutex);
  d.window_dpi[hwnd] = dpi;
}

// An invalid monitor makes MonitorFromWindow return null. A failing result instead leaves the
// handle valid and makes GetDpiForMonitor return that error.
void set_monitor(bool valid, UINT dpi, HRESULT result) {
  auto& d = desktop();
  std::lock_guard lock(d.mutex);
  d.monitor_valid = valid;
  d.monitor_dpi = dpi;
  d.monitor_result = result;
}

void set_device_context(bool valid, int logpixelsx) {
  auto& d = desktop();
  std::lock_guard lock(d.mutex);
  d.dc_valid = valid;
  d.logpixelsx = logpixelsx;
}

void set_process_dpi_aware(bool aware) {
  auto& d = desktop();
  std::lock_guard lock(d.mutex);
  d.process_aware = aware;
}

void set_window_dpi_awareness_context(HWND hwnd, DPI_AWARENESS_CONTEXT context) {
  auto& d = desktop();
  std::lock_guard lock(d.mutex);
  d.window_contexts[hwnd] = context;
}

// Returns the raw value, so a test can see null for a thread that has set nothing.
DPI_AWARENESS_CONTEXT thread_dpi_awareness_context() { return t_awareness; }

int live_device_contexts() {
  auto& d = desktop();
  std::lock_guard lock(d.mutex);
  return d.live_dcs;
}

void set_key_down(int virtual_key, bool down) {
  auto& d = desktop();
  std::lock_guard lock(d.mutex);
  d.keys[virtual_key] = down;
}

void set_windows_version(DWORD major, DWORD minor) {
  auto& d = desktop();
  std::lock_guard lock(d.mutex);
  d.major = major;
  d.minor = minor;
}

// An empty name makes LCIDToLocaleName fail.
void set_user_locale_name(std::wstring name) {
  auto& d = desktop();
  std::lock_guard lock(d.mutex);
  d.locale = std::move(name);
}

void set_call_observer(std::function<void(std::string)> observer) {
  auto& d = desktop();
  std::lock_guard lock(d.mutex);
  d.observer = std::move(observer);
}

std::string handle_text(HWND hwnd) { return fmt::format("{:#x}", reinterpret_cast<std::uintptr_t>(hwnd)); }

}  // namespace win32_shim
