// Crash dumps that known audio hosts left in the user's crash-dump folder,
// picked for the support archive: newest first, at most 8 and 10 MiB. Only
// reads; never fails: what it could not read is reported back.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orlenby_support_file {

inline constexpr std::size_t kMaxHostReports = 8;
inline constexpr std::uint64_t kMaxHostReportBytes = 10485760;

struct SkippedHostReport {
  std::filesystem::path path;
  std::uint64_t size = 0;
};

struct UnreadableHostReport {
  std::filesystem::path path;
  std::string_view operation;  // "read_dir", "read_dir_entry" or "metadata"
  std::string error;
};

struct HostDiagnosticReports {
  std::vector<std::filesystem::path> included;
  std::vector<SkippedHostReport> skipped_large;
  std::vector<UnreadableHostReport> unreadable;
};

// Reads the folder named by `override_variable`, else LOCALAPPDATA/CrashDumps.
HostDiagnosticReports host_diagnostic_reports(std::string_view override_variable);

// The known host whose executable wrote the dump named `file_name`, if any.
// The name's process part (before a date, or the "<exe>.<pid>" of a system
// dump) must be one of the hosts' executable names, optionally followed by a
// version and an edition word: "Cubase 13.exe.12345.dmp", "reaper.exe.4711.dmp",
// "Ableton Live 12 Suite_2025-01-31_120000.dmp".
std::optional<std::string_view> dump_host(std::string_view file_name);

}  // namespace orlenby_support_file
