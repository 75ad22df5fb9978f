// <ole2.h> of the Win32 stand-in (see windows.h).
#pragma once

#include "win32_shim/ole2.h"
