// <shellscalingapi.h> of the Win32 stand-in (see windows.h): MONITOR_DPI_TYPE.
#pragma once

#include "win32_shim/desktop.h"
