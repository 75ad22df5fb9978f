// <shlwapi.h> of the Win32 stand-in (see windows.h): SHCreateMemStream.
#pragma once

#include "win32_shim/objbase.h"
