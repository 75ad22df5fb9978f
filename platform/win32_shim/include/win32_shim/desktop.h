// Window placement, visibility, focus, keyboard state, DPI, system
// information and module loading of the Win32 stand-in (see windows.h).
//
// The DPI functions of newer Windows versions (GetDpiForWindow,
// GetWindowDpiAwarenessContext, SetThreadDpiAwarenessContext in "user32.dll",
// GetDpiForMonitor in "shcore.dll") and ntdll's RtlGetVersion are served
// through LoadLibraryW / GetModuleHandleW and GetProcAddress only, so each can
// be absent (win32_shim::set_function_available).
#pragma once

#include "win32_shim/windows.h"

#pragma GCC visibility push(default)

// ---- Classes ----------------------------------------------------------------

struct WNDCLASSEXW {
  UINT cbSize;
  UINT style;
  WNDPROC lpfnWndProc;
  int cbClsExtra;
  int cbWndExtra;
  HINSTANCE hInstance;
  HICON hIcon;
  HCURSOR hCursor;
  HBRUSH hbrBackground;
  LPCWSTR lpszMenuName;
  LPCWSTR lpszClassName;
  HICON hIconSm;
};
inline constexpr UINT CS_VREDRAW = 0x0001;
inline constexpr UINT CS_HREDRAW = 0x0002;
ATOM RegisterClassExW(const WNDCLASSEXW* wnd_class);
// Classes are the registering module's: (name, instance) names one, and a
// null instance stands for the process's executable.
BOOL GetClassInfoExW(HINSTANCE instance, LPCWSTR class_name, WNDCLASSEXW* wnd_class);

// ---- Placement and visibility ------------------------------------------------

#define HWND_TOP (static_cast<HWND>(nullptr))
#define HWND_BOTTOM (reinterpret_cast<HWND>(static_cast<LONG_PTR>(1)))
inline constexpr UINT SWP_NOSIZE = 0x0001;
inline constexpr UINT SWP_NOMOVE = 0x0002;
inline constexpr UINT SWP_NOZORDER = 0x0004;
inline constexpr UINT SWP_NOREDRAW = 0x0008;
inline constexpr UINT SWP_NOACTIVATE = 0x0010;
inline constexpr UINT SWP_SHOWWINDOW = 0x0040;
inline constexpr UINT SWP_HIDEWINDOW = 0x0080;
inline constexpr UINT SWP_NOOWNERZORDER = 0x0200;
inline constexpr UINT SWP_ASYNCWINDOWPOS = 0x4000;
BOOL SetWindowPos(HWND hwnd, HWND insert_after, int x, int y, int cx, int cy, UINT flags);

inline constexpr int SW_HIDE = 0;
inline constexpr int SW_SHOWNORMAL = 1;
inline constexpr int SW_SHOW = 5;
// Returns whether the window was visible before.
BOOL ShowWindow(HWND hwnd, int command);

inline constexpr UINT RDW_INVALIDATE = 0x0001;
inline constexpr UINT RDW_INTERNALPAINT = 0x0002;
struct HRGN__;
using HRGN = HRGN__*;
BOOL RedrawWindow(HWND hwnd, const RECT* update, HRGN region, UINT flags);

inline constexpr UINT GW_HWNDFIRST = 0;
inline constexpr UINT GW_HWNDLAST = 1;
inline constexpr UINT GW_HWNDNEXT = 2;
inline constexpr UINT GW_HWNDPREV = 3;
inline constexpr UINT GW_OWNER = 4;
inline constexpr UINT GW_CHILD = 5;
HWND GetWindow(HWND hwnd, UINT command);

BOOL ScreenToClient(HWND hwnd, POINT* point);
BOOL ClientToScreen(HWND hwnd, POINT* point);

// ---- Focus and keyboard --------------------------------------------------------

// Sends WM_KILLFOCUS to the old and WM_SETFOCUS to the new window; returns the
// previous focus window (null when there was none, with last error 0).
HWND SetFocus(HWND hwnd);
HWND GetFocus();

inline constexpr int VK_SHIFT = 0x10;
inline constexpr int VK_CONTROL = 0x11;
inline constexpr int VK_MENU = 0x12;
inline constexpr int VK_SPACE = 0x20;
inline constexpr int VK_LEFT = 0x25;
inline constexpr int VK_UP = 0x26;
inline constexpr int VK_RIGHT = 0x27;
inline constexpr int VK_DOWN = 0x28;
inline constexpr int VK_LWIN = 0x5B;
inline constexpr int VK_RWIN = 0x5C;
inline constexpr int VK_ADD = 0x6B;
inline constexpr int VK_F5 = 0x74;
short GetKeyState(int virtual_key);

// ---- Modules ---------------------------------------------------------------------

HMODULE LoadLibraryW(LPCWSTR file_name);

// ---- DPI ---------------------------------------------------------------------------

struct DPI_AWARENESS_CONTEXT__;
using DPI_AWARENESS_CONTEXT = DPI_AWARENESS_CONTEXT__*;
#define DPI_AWARENESS_CONTEXT_UNAWARE (reinterpret_cast<DPI_AWARENESS_CONTEXT>(static_cast<LONG_PTR>(-1)))
#define DPI_AWARENESS_CONTEXT_SYSTEM_AWARE (reinterpret_cast<DPI_AWARENESS_CONTEXT>(static_cast<LONG_PTR>(-2)))
#define DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE (reinterpret_cast<DPI_AWARENESS_CONTEXT>(static_cast<LONG_PTR>(-3)))
#define DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2 (reinterpret_cast<DPI_AWARENESS_CONTEXT>(static_cast<LONG_PTR>(-4)))

enum DPI_AWARENESS {
  DPI_AWARENESS_INVALID = -1,
  DPI_AWARENESS_UNAWARE = 0,
  DPI_AWARENESS_SYSTEM_AWARE = 1,
  DPI_AWARENESS_PER_MONITOR_AWARE = 2,
};
// The calling thread's context: the one last set, else the process default (unaware).
DPI_AWARENESS_CONTEXT GetThreadDpiAwarenessContext();
DPI_AWARENESS GetAwarenessFromDpiAwarenessContext(DPI_AWARENESS_CONTEXT context);

struct HMONITOR__;
using HMONITOR = HMONITOR__*;
inline constexpr DWORD MONITOR_DEFAULTTONULL = 0;
inline constexpr DWORD MONITOR_DEFAULTTOPRIMARY = 1;
inline constexpr DWORD MONITOR_DEFAULTTONEAREST = 2;
HMONITOR MonitorFromWindow(HWND hwnd, DWORD flags);

enum MONITOR_DPI_TYPE { MDT_EFFECTIVE_DPI = 0, MDT_ANGULAR_DPI = 1, MDT_RAW_DPI = 2, MDT_DEFAULT = 0 };

struct HDC__;
using HDC = HDC__*;
inline constexpr int LOGPIXELSX = 88;
inline constexpr int LOGPIXELSY = 90;
HDC GetDC(HWND hwnd);
int ReleaseDC(HWND hwnd, HDC dc);
int GetDeviceCaps(HDC dc, int index);
BOOL IsProcessDPIAware();

// ---- System information ------------------------------------------------------------

// RtlGetVersion, which fills it, is ntdll's and declared in no user-mode
// header: callers find it with GetProcAddress.
struct RTL_OSVERSIONINFOW {
  DWORD dwOSVersionInfoSize;
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  WCHAR szCSDVersion[128];
};

using LANGID = WORD;
using LCID = DWORD;
inline constexpr DWORD LOCALE_ALLOW_NEUTRAL_NAMES = 0x08000000;
inline constexpr int LOCALE_NAME_MAX_LENGTH = 85;
LANGID GetUserDefaultUILanguage();
// Returns the characters written including the NUL, or 0 with a last error.
int LCIDToLocaleName(LCID locale, LPWSTR name, int name_length, DWORD flags);

#pragma GCC visibility pop
