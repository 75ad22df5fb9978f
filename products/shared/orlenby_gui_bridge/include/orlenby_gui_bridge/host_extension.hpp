// The host extension by which the process that hosts the plug-in asks for the
// external-browser bridge for its own editors, whatever the product's
// settings file says: a host that shows the editor in a browser
// (clap_host edit) needs the bridge for its run, and a setting written for it
// would outlive the run and turn the bridge on in every later host. Only the
// host process answers it, for the instances it made; nothing another
// process sets (a file, an environment variable a parent passes on) reaches
// it.
#pragma once

#include "clap_abi/clap.hpp"

namespace orlenby_gui_bridge {

inline constexpr char kHostBrowserBridgeExtension[] = "com.orlenby.host-browser-bridge";

struct clap_host_browser_bridge {
  // True: the editors of the plug-in instance start the bridge. Main thread.
  bool (*wanted)(const clap_host_t* host);
};

// Whether `host` (null: none) asks for the bridge. From plugin.init on.
inline bool host_wants_browser_bridge(const clap_host_t* host) {
  if (host == nullptr || host->get_extension == nullptr) return false;
  const auto* extension =
      static_cast<const clap_host_browser_bridge*>(host->get_extension(host, kHostBrowserBridgeExtension));
  return extension != nullptr && extension->wanted != nullptr && extension->wanted(host);
}

}  // namespace orlenby_gui_bridge
