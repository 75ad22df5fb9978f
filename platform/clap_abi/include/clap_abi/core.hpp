// The plug-in ABI's core, as the published CLAP headers declare it, and the
// interface version this product declares in its entry and descriptors.
#pragma once

#include <clap/entry.h>
#include <clap/factory/plugin-factory.h>
#include <clap/host.h>
#include <clap/plugin.h>
#include <clap/process.h>
#include <clap/version.h>

// The interface version the product's entry and descriptors declare: the
// oldest one whose every part it uses, whatever newer headers it builds with.
inline constexpr clap_version_t kClapVersion{1, 2, 2};
