// A plug-in library loaded as a host loads it, for the render table: the
// system's loader opens the file and finds its `clap_entry`. One source per
// system: plugin_module_posix.cpp (dlopen) and plugin_module_windows.cpp
// (LoadLibraryExW). Thread: the program's one thread; the library stays loaded
// until the process ends.
#pragma once

#include <clap/entry.h>

#include <filesystem>
#include <string>

namespace system_renders {

// The library's `clap_entry`, or nullptr with `why` set.
const clap_plugin_entry_t* load_clap_entry(const std::filesystem::path& file, std::string& why);

}  // namespace system_renders
