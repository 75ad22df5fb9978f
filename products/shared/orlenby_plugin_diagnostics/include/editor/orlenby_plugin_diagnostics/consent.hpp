// The user's crash-reporting consent as it arrives while the plug-in runs:
// the editor's device-command results are observed for it.
//
// Threads: any; the client serialises the change.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "orlenby_plugin_diagnostics/client.hpp"

namespace orlenby_plugin_diagnostics {

// For a successful device-command result that is an object whose
// "crash_reporting_consent" member is a boolean, opts out when it is false
// and in when it is true; any other result (null or absent consent too)
// changes nothing.
void observe_device_command_result(DiagnosticsClient& client, const nlohmann::json& result);

}  // namespace orlenby_plugin_diagnostics
