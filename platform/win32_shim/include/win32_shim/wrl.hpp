// The stand-in's <wrl/client.h>.
#pragma once

#include "wrl/client.h"
