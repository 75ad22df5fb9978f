// A DLL that holds the run loop and the web-view layer, as the plug-in does:
// the module test loads it, uses its windows and unloads it.
#include <windows.h>

#include <string>

#include "internal.hpp"
#include "run_loop/run_loop.hpp"
#include "wevel/builder.hpp"
#include "wevel/webview.hpp"

namespace {

// Copies `names` (one a line) into `out`; the characters needed.
int copy_names(const std::wstring& names, wchar_t* out, int capacity) {
  if (out != nullptr && capacity > static_cast<int>(names.size())) names.copy(out, names.size())[out] = L'\0';
  return static_cast<int>(names.size()) + 1;
}

std::wstring class_of(HWND window) {
  wchar_t name[256] = {};
  return GetClassNameW(window, name, 256) > 0 ? name : L"";
}

// Every window created on this thread while the hook is set: its class, and
// whether it was created with this module's handle.
HINSTANCE g_self = nullptr;
std::wstring g_created;

LRESULT CALLBACK record_creation(int code, WPARAM wparam, LPARAM lparam) {
  if (code == HCBT_CREATEWND) {
    const CREATESTRUCTW* create = reinterpret_cast<CBT_CREATEWNDW*>(lparam)->lpcs;
    if (!IS_INTRESOURCE(create->lpszClass)) {
      g_created += std::wstring(create->lpszClass) + (create->hInstance == g_self ? L" own\n" : L" other\n");
    }
  }
  return CallNextHookEx(nullptr, code, wparam, lparam);
}

}  // namespace

// Runs a run loop and a web view in a parent window on the calling thread,
// then lets both go. Writes, a line each, the windows created meanwhile
// (class, and "own" when created with this module's handle), then the run
// loop's class with whether it was registered with this module while in use,
// then the containers' class; -1 when a window was missing.
extern "C" __declspec(dllexport) int probe_use_windows(wchar_t* out, int capacity) {
  std::wstring names;
  const HINSTANCE self = win32_api::module_of(reinterpret_cast<const void*>(&probe_use_windows));
  g_self = self;
  g_created.clear();
  HHOOK hook = SetWindowsHookExW(WH_CBT, record_creation, nullptr, GetCurrentThreadId());
  WNDCLASSEXW info{};
  info.cbSize = sizeof info;
  {
    auto loop = run_loop::RunLoop::init();
    if (!loop || (*loop)->hidden_window() == nullptr) return -1;
    const std::wstring name = class_of((*loop)->hidden_window());
    names += name + (GetClassInfoExW(self, name.c_str(), &info) ? L" registered\n" : L" missing\n");
    run_loop::RunLoop::release();
  }
  HWND parent =
      CreateWindowExW(0, L"STATIC", L"parent", WS_OVERLAPPEDWINDOW, 0, 0, 200, 200, nullptr, nullptr, nullptr, nullptr);
  if (parent == nullptr) return -1;
  {
    wevel::WevelWebContext context{};
    auto builder = wevel::WevelWebViewBuilder::create(context);
    // The view's container exists until the view is dropped; on Windows the
    // environment is declined, so creation ends with it.
    auto view = wevel::WevelWebView::create(std::move(builder), wevel::ParentWindow::win32(parent));
    const std::wstring& name = wevel::container_class().name();
    names += name + L"\n";
  }
  DestroyWindow(parent);
  if (hook) UnhookWindowsHookEx(hook);
  return copy_names(g_created + L"--\n" + names, out, capacity);
}
