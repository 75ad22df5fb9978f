/*
 * Builds the identity, instance context and session id that reports and logs share, and makes
 * outside text fit for a log line.
 */
#include "orlenby_plugin_diagnostics/context.hpp"

#include <nlohmann/json.hpp>

#include "foundation/log.hpp"
#include "foundation/seams.hpp"
#include "foundation/text.hpp"
#include "process_id.hpp"

namespace orlenby_plugin_diagnostics {

ReportIdentity build_report_identity(const HostIdentity& identity) {
  const auto entry = identity.current();
  return ReportIdentity{
      .host = entry.name,
      .host_version = entry.version.text(),
      .os_version = identity.os_version.value_or("unknown"),
      .plugin_format = std::string(jelt_quor_gui::host_identity::format_name(identity.format)),
      .os = std::string(identity.os),
      .arch = std::string(identity.arch),
  };
}

// Appends to out without clearing it. The replace handler substitutes invalid UTF-8, which could
// come from a host name and would otherwise make dump throw.
void DiagnosticContext::serialize(std::string& out) const {
  nlohmann::ordered_json json;
  json["instance_id"] = instance_id;
  json["plugin_version"] = plugin_version;
  json["session_id"] = session_id;
  json["host"] = host;
  json["host_version"] = host_version;
  json["plugin_format"] = plugin_format;
  json["os"] = os;
  json["os_version"] = os_version;
  json["arch"] = arch;
  out += json.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// The order matters: repair the UTF-8, cut between characters, then escape. The limit applies
// before escaping, so the result can be longer than max_bytes, but no escape sequence is cut in
// half.
std::string log_safe(std::string_view text, std::size_t max_bytes) {
  const std::string valid = foundation::text::to_utf8_lossy(text);
  return foundation::text::escape_for_log(foundation::text::cut_at_char_boundary(valid, max_bytes));
}

std::string make_session_id(const DiagnosticsIdentity& identity) {
  const auto since_epoch = foundation::wall_now().time_since_epoch();
  // A clock before the epoch leaves this at 0, and the id is still built.
  unsigned __int128 millis = 0;
  if (since_epoch.count() < 0) {
    JLOG_ERROR(kClientLogTarget, "System clock predates Unix epoch: {}", "second time provided was later than self");
  } else {
    millis = static_cast<unsigned __int128>(std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count());
  }
  // Up to 128 bits in decimal.
  std::string digits;
  // The body runs at least once, so 0 gives "0" rather than nothing. For 1700 it inserts 0, 0, 7
  // and 1, each in front of the last.
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(millis % 10)));
    millis /= 10;
  } while (millis != 0);
  // Processes started in the same millisecond (renders run side by side) are
  // told apart by their process id.
  return std::string(identity.session_prefix) + "-" + digits + "-" + std::to_string(current_process_id());
}

}  // namespace orlenby_plugin_diagnostics
