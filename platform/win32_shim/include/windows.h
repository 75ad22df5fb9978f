// <windows.h> of the Win32 stand-in: what code written for Windows includes
// finds the stand-in's declarations under the real header's name.
#pragma once

#include "win32_shim/desktop.h"
#include "win32_shim/windows.h"
