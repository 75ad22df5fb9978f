// Window subclassing of the common-controls library (stand-in, see windows.h):
// a window's subclass chain runs newest first on every SendMessageW and
// DispatchMessageW; DefSubclassProc passes the message to the next one and,
// after the oldest, to the window procedure.
#pragma once

#include "win32_shim/windows.h"

#pragma GCC visibility push(default)

using SUBCLASSPROC = LRESULT (*)(HWND, UINT, WPARAM, LPARAM, UINT_PTR id_subclass, DWORD_PTR ref_data);

// Installs (or, for an existing proc and id pair, updates the data of) a
// subclass. Owner thread only.
BOOL SetWindowSubclass(HWND hwnd, SUBCLASSPROC proc, UINT_PTR id_subclass, DWORD_PTR ref_data);
BOOL GetWindowSubclass(HWND hwnd, SUBCLASSPROC proc, UINT_PTR id_subclass, DWORD_PTR* ref_data);
BOOL RemoveWindowSubclass(HWND hwnd, SUBCLASSPROC proc, UINT_PTR id_subclass);
// Only valid inside a SUBCLASSPROC call.
LRESULT DefSubclassProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);

#pragma GCC visibility pop
