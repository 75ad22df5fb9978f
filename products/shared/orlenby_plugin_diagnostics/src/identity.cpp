/*
 * Holds the fixed product strings read by the client, its logs and its page reports, in one
 * constexpr object whose reference stays valid for the whole process.
 */
#include "orlenby_plugin_diagnostics/identity.hpp"

#ifndef VANTREL_CRASH_REPORT_DSN
// Applies only if the build has not defined the macro itself.
#define VANTREL_CRASH_REPORT_DSN ""
#endif

namespace orlenby_plugin_diagnostics {

const DiagnosticsIdentity& vantrel_identity() noexcept {
  static constexpr DiagnosticsIdentity identity{
      .product_name = "Vantrel",
      .product_slug = "vantrel_pro",
      .release_slug = "vantrel-pro",
      .version = "1.0.2",
      .dsn = VANTREL_CRASH_REPORT_DSN,
      .switch_variable = "VANTREL_SENTRY",
      .session_prefix = "vt",
      .page_diagnostic_command = "vantrel.page_diagnostic",
      .known_page_assets = "core-Dut2WE1F.js\nindex-Ce8Auh8K.js\nthird-party-licenses-BkzFIxbb.js",
  };
  return identity;
}

}  // namespace orlenby_plugin_diagnostics
