// Who and where a report comes from: the per-instance diagnostic context, the
// host texts used in tags and log lines, and the session identifiers.
#pragma once

#include <cstdint>
#include <string>

#include "jelt_quor_gui/host_identity/host_identity.hpp"
#include "orlenby_plugin_diagnostics/identity.hpp"

namespace orlenby_plugin_diagnostics {

using jelt_quor_gui::host_identity::HostIdentity;

inline constexpr std::string_view kClientLogTarget = "orlenby_plugin_diagnostics::client";
inline constexpr std::string_view kGuiReportsLogTarget = "orlenby_plugin_diagnostics::gui_reports";

// Host and system texts of one host identity.
struct ReportIdentity {
  std::string host;
  std::string host_version;   // "13", "13.5" or "unknown"
  std::string os_version;     // "unknown" when none was recorded
  std::string plugin_format;  // "vst3", "au", "aax" or "unknown"
  std::string os;
  std::string arch;

  friend bool operator==(const ReportIdentity&, const ReportIdentity&) = default;
};

ReportIdentity build_report_identity(const HostIdentity& identity);

// One plug-in instance's identity in reports and in the support file.
struct DiagnosticContext {
  std::string plugin_version;
  std::string session_id;
  std::string host;
  std::string host_version;
  std::string plugin_format;
  std::string os;
  std::string os_version;
  std::string arch;
  std::uint64_t instance_id = 0;

  // The compact JSON object of the support file: "instance_id" first, then the texts in field order.
  void serialize(std::string& out) const;

  friend bool operator==(const DiagnosticContext&, const DiagnosticContext&) = default;
};

// What the editor keeps for its reports; host tags are computed from the
// identity at report time.
struct GuiReportContext {
  DiagnosticContext context;
  HostIdentity host_identity;
};

// Outside text (host names, page texts) made safe for one log line: invalid
// UTF-8 replaced, cut to `max_bytes` at a character boundary, control
// characters and quotes escaped.
std::string log_safe(std::string_view text, std::size_t max_bytes = 256);

// "<prefix>-<milliseconds since 1970>-<process id>", the time from the
// wall-clock seam: processes started in the same millisecond differ.
std::string make_session_id(const DiagnosticsIdentity& identity);

}  // namespace orlenby_plugin_diagnostics
