// <commctrl.h> of the Win32 stand-in (see windows.h): window subclassing.
#pragma once

#include "win32_shim/commctrl.h"
