// The support archive: a manifest describing the instance and the archive,
// the product's recent logs (tails within 5 MiB) and host crash dumps, written
// into a folder of its own that each run empties first.
//
// Threads: create_support_file blocks (file I/O, waits for the log writer);
// it runs on a worker-pool thread. Runs are serialised within the process.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace orlenby_support_file {

inline constexpr std::string_view kLogTarget = "orlenby_support_file";
inline constexpr std::uint64_t kMaxLogBytes = 5242880;
inline constexpr std::size_t kMaxLogFiles = 30;

struct SupportFileRequest {
  std::string_view display_name;
  std::filesystem::path folder;
  std::string_view host_report_variable;
  std::vector<std::string> context_lines;
};

// Where the product's logs come from: the process's file logger by default.
struct LogSource {
  std::function<std::expected<void, std::string>()> flush;
  std::function<std::expected<std::vector<std::filesystem::path>, std::string>(std::size_t max_files,
                                                                               std::uint64_t max_bytes)>
      collect;
};
LogSource file_logger_source();

// LOCALAPPDATA (else HOME/AppData/Local) / Orlenby / <display name> / Support. Creates nothing.
std::expected<std::filesystem::path, std::string> support_file_folder(std::string_view display_name);

// Writes "<display name> Support.zip" into the request's folder; its path, or the error text.
std::expected<std::filesystem::path, std::string> create_support_file(const SupportFileRequest& request,
                                                                      const LogSource& logs = file_logger_source());

// The archive entry's file name: the path's last component ("file" when
// missing or not UTF-8) with '/', ':', '\' and control characters replaced by '_'.
std::string entry_file_name(const std::filesystem::path& path);

}  // namespace orlenby_support_file
