// The product's fixed diagnostic identity.
#pragma once

#include <string_view>

namespace orlenby_plugin_diagnostics {

struct DiagnosticsIdentity {
  std::string_view product_name;  // first word of the client's log lines
  std::string_view product_slug;  // "product" tag, fingerprints, session header
  std::string_view release_slug;  // release = release_slug@version
  std::string_view version;
  std::string_view dsn;              // crash-report target; never logged
  std::string_view switch_variable;  // environment override that can only switch reporting off
  std::string_view session_prefix;
  std::string_view page_diagnostic_command;
  std::string_view known_page_assets;  // one file name per line
};

}  // namespace orlenby_plugin_diagnostics
