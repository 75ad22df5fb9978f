// Test controls of the desktop part of the Win32 stand-in (desktop.h, ole2.h):
// DPI answers, keyboard state, the Windows version, the UI language, drop
// targets and file drags, and an observer of window calls.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "win32_shim/desktop.h"
#include "win32_shim/ole2.h"
#include "win32_shim/wrl.hpp"

#pragma GCC visibility push(default)

namespace win32_shim {

// Restores every default below (96 DPI everywhere, keys up, Windows 10.0,
// en-US, no observer) and makes the optional DPI functions available.
void reset_desktop();

// What GetDpiForWindow answers for the window (default 96; 0 is allowed).
void set_window_dpi(HWND hwnd, UINT dpi);
// MonitorFromWindow's monitor: valid or not, and GetDpiForMonitor's answer.
void set_monitor(bool valid, UINT dpi, HRESULT result = S_OK);
// GetDC's device context: valid or not, and GetDeviceCaps(LOGPIXELSX).
void set_device_context(bool valid, int logpixelsx);
void set_process_dpi_aware(bool aware);
// GetWindowDpiAwarenessContext's answer for the window (default null).
void set_window_dpi_awareness_context(HWND hwnd, DPI_AWARENESS_CONTEXT context);
// The calling thread's current awareness context (starts null).
DPI_AWARENESS_CONTEXT thread_dpi_awareness_context();
// Device contexts handed out by GetDC and not released.
int live_device_contexts();

void set_key_down(int virtual_key, bool down);
void set_windows_version(DWORD major, DWORD minor);
// LCIDToLocaleName's answer for the default UI language; empty: it fails.
void set_user_locale_name(std::wstring name);

// Receives one line per desktop call that changes state, for example
// "SetWindowPos(0x10014,10,20,300,200,0x4214)", "ShowWindow(0x10014,0)",
// "SetFocus(0x10010)", "RegisterDragDrop(0x10018)",
// "SetThreadDpiAwarenessContext(-4)".
void set_call_observer(std::function<void(std::string)> observer);
std::string handle_text(HWND hwnd);

// The drop target registered on the window, or null.
Microsoft::WRL::ComPtr<IDropTarget> registered_drop_target(HWND hwnd);
// RevokeDragDrop of this window fails with DRAGDROP_E_INVALIDHWND.
void set_revoke_invalid(HWND hwnd);
// A data object holding a CF_HDROP list of the paths; each GetData hands out
// a new drop handle.
Microsoft::WRL::ComPtr<IDataObject> make_file_data_object(std::vector<std::wstring> paths);
// A data object without a file list (GetData fails with DV_E_FORMATETC).
Microsoft::WRL::ComPtr<IDataObject> make_text_data_object();
// Drop handles handed out and not yet released with DragFinish.
int live_drop_handles();

}  // namespace win32_shim

#pragma GCC visibility pop
