// <shellapi.h> of the Win32 stand-in (see windows.h): the CF_HDROP file list.
#pragma once

#include "win32_shim/ole2.h"
