/*
 * Turns the boolean crash_reporting_consent in a device command result into the client's opt-out
 * flag; a missing or non-boolean value changes nothing.
 */
#include "orlenby_plugin_diagnostics/consent.hpp"

#include <nlohmann/json.hpp>

namespace orlenby_plugin_diagnostics {

void observe_device_command_result(DiagnosticsClient& client, const nlohmann::json& result) {
  if (!result.is_object()) return;
  const auto consent = result.find("crash_reporting_consent");
  if (consent == result.end() || !consent->is_boolean()) return;
  client.set_opted_out(!consent->get<bool>());
}

}  // namespace orlenby_plugin_diagnostics
