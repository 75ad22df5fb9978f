// Controls of the test plug-in library built over the plug-in framework:
// one test product whose live instance can announce a latency change the
// way a device does, through the framework's host lifecycle.
#pragma once

#include <cstdint>

extern "C" {
// Asks the host of the last created instance to take a new latency.
typedef void (*AdapterPluginRequestLatency)(std::uint32_t latency);
// The product's main-thread attach and detach counts.
typedef void (*AdapterPluginHookCounts)(int* attached, int* detached);
}
