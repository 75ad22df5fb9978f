// A shared object that holds the run loop and the web-view layer, as the
// plug-in does, over the Win32 and WebView2 stand-ins: the module test loads
// it, uses its windows and unloads it (the Linux twin of the Windows DLL's
// probe, tests/windows/probe_module_windows.cpp).
#include <windows.h>

#include <string>

#include "internal.hpp"
#include "run_loop/run_loop.hpp"
#include "wevel/builder.hpp"
#include "wevel/webview.hpp"

namespace {

std::wstring class_of(HWND window) {
  wchar_t name[256] = {};
  return GetClassNameW(window, name, 256) > 0 ? name : L"";
}

// "<class> own" when the window was made with `self` and its class is
// registered with it; "<class> other" otherwise.
std::wstring describe(HWND window, HINSTANCE self) {
  const std::wstring name = class_of(window);
  WNDCLASSEXW info{};
  info.cbSize = sizeof info;
  const bool own = reinterpret_cast<HINSTANCE>(GetWindowLongPtrW(window, GWLP_HINSTANCE)) == self &&
                   GetClassInfoExW(self, name.c_str(), &info) && info.hInstance == self;
  return name + (own ? L" own\n" : L" other\n");
}

void pump_until_idle() {
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
}

}  // namespace

// Opens a run loop and a web view in `parent` on the calling thread, then
// lets both go, and answers a line for each of their windows; empty when one
// was missing.
extern "C" [[gnu::visibility("default")]] const wchar_t* probe_use_windows(HWND parent) {
  static std::wstring lines;
  lines.clear();
  const HINSTANCE self = win32_api::module_of(reinterpret_cast<const void*>(&probe_use_windows));
  auto loop = run_loop::RunLoop::init();
  if (!loop || (*loop)->hidden_window() == nullptr) return L"";
  lines += describe((*loop)->hidden_window(), self);
  {
    wevel::WevelWebContext context{};
    auto view =
        wevel::WevelWebView::create(wevel::WevelWebViewBuilder::create(context), wevel::ParentWindow::win32(parent));
    if (!view) return L"";
    pump_until_idle();
    lines += describe((*view)->container(), self);
  }
  pump_until_idle();
  loop->reset();
  run_loop::RunLoop::release();
  return lines.c_str();
}
