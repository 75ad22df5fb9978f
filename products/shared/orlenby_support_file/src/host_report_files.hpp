// The files of the crash-dump folder as each system lists them
// (host_report_files_posix.cpp, host_report_files_windows.cpp). Only reads.
// Any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "orlenby_support_file/host_diagnostic_reports.hpp"

namespace orlenby_support_file::os {

struct ListedFile {
  std::filesystem::path path;
  std::string name;  // the entry's name as UTF-8, or as the system's bytes where it is not
  // When it last changed, in the system's own units: for ordering only.
  std::int64_t modified = 0;
};

// The regular files in `folder`: never a link (its own kind counts), a
// folder or a device. A folder that does not exist gives nothing; one that
// cannot be listed, or an entry whose kind cannot be read, is added to
// `unreadable` ("read_dir", "read_dir_entry", "metadata").
std::vector<ListedFile> list_regular_files(const std::filesystem::path& folder,
                                           std::vector<UnreadableHostReport>& unreadable);

// The size of the file at `path` itself (never a link's target); the
// system's reason when it cannot be read.
std::expected<std::uint64_t, std::string> file_size(const std::filesystem::path& path);

}  // namespace orlenby_support_file::os
