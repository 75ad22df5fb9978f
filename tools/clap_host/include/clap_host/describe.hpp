// A readable report of what a loaded plug-in library offers: the factory ids
// it answers, its plug-in descriptors and the per-format information.
#pragma once

#include <span>
#include <string>

#include "clap_host/plugin_library.hpp"

namespace clap_host_tool {

// The factory ids a host or a format wrapper may ask for, in probing order.
std::span<const char* const> known_factory_ids();

std::string describe_library(const PluginLibrary& library);

}  // namespace clap_host_tool
