// A window class of the module that holds its window procedure: registered
// with that module's own handle (the plug-in's DLL, not the host program that
// loaded it) when its first user comes, and unregistered when its last user
// goes, so a host that unloads the module and loads it again finds no class
// whose procedure points into the unloaded copy.
//
// Thread: any; registration and unregistration are serialised. A user calls
// release() once its windows of the class are destroyed. Owner: the room that
// declares the class, as a static of its module.
#pragma once

#include <windows.h>

#include <cstddef>
#include <mutex>
#include <string>
#include <utility>

namespace win32_api {

// The module (DLL or program) that holds `address`; null when none does.
inline HINSTANCE module_of(const void* address) {
  HMODULE module = nullptr;
  const DWORD flags = GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT;
  if (!GetModuleHandleExW(flags, reinterpret_cast<LPCWSTR>(address), &module)) return nullptr;
  return module;
}

class ModuleWindowClass {
 public:
  ModuleWindowClass(std::wstring name, WNDPROC procedure, UINT style = 0)
      : name_(std::move(name)), procedure_(procedure), style_(style) {}
  ModuleWindowClass(const ModuleWindowClass&) = delete;
  ModuleWindowClass& operator=(const ModuleWindowClass&) = delete;

  // Registers the class for the first user; gives the module's handle to
  // create its windows with, or null (the system's last error says why).
  HINSTANCE acquire() {
    std::lock_guard lock(mutex_);
    if (users_ == 0) {
      HINSTANCE module = module_of(reinterpret_cast<const void*>(procedure_));
      if (module == nullptr) return nullptr;
      WNDCLASSEXW window_class{};
      window_class.cbSize = sizeof window_class;
      window_class.style = style_;
      window_class.lpfnWndProc = procedure_;
      window_class.hInstance = module;
      // IDC_ARROW, in its wide form whether or not UNICODE is defined.
      window_class.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));
      window_class.lpszClassName = name_.c_str();
      // A release whose windows outlived it (destroyed late, by another
      // thread's parent) left the class registered: it is still this one.
      if (RegisterClassExW(&window_class) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return nullptr;
      module_ = module;
    }
    ++users_;
    return module_;
  }

  // The last user's release unregisters the class.
  void release() {
    std::lock_guard lock(mutex_);
    if (users_ == 0 || --users_ != 0) return;
    UnregisterClassW(name_.c_str(), module_);
  }

  const std::wstring& name() const noexcept { return name_; }

 private:
  std::mutex mutex_;
  const std::wstring name_;
  const WNDPROC procedure_;
  const UINT style_;
  HINSTANCE module_ = nullptr;
  std::size_t users_ = 0;
};

}  // namespace win32_api
