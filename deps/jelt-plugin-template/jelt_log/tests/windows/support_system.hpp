// The logger tests' hold on the process, on Windows.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>

namespace jelt_log::testing {

// The root of an absolute path: "C:/x" is one ("/x" is relative to a drive).
inline const std::string kRoot = "C:";

// Local time is UTC in these tests: Windows reads the zone as the program
// starts, and the test command starts it under TZ=UTC (which wine maps to
// the zone Windows calls UTC).
inline void use_utc() {
  TIME_ZONE_INFORMATION zone{};
  const DWORD kind = GetTimeZoneInformation(&zone);
  ASSERT_TRUE(zone.Bias == 0 && kind != TIME_ZONE_ID_DAYLIGHT) << "these tests need the UTC zone";
}

// Sends standard error to a file for its lifetime ("/dev/null": nowhere).
class StderrToFile {
 public:
  explicit StderrToFile(const std::filesystem::path& path) : saved_(GetStdHandle(STD_ERROR_HANDLE)) {
    const std::filesystem::path target = path == "/dev/null" ? std::filesystem::path(L"NUL") : path;
    file_ = CreateFileW(target.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                        CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    SetStdHandle(STD_ERROR_HANDLE, file_);
  }
  ~StderrToFile() {
    SetStdHandle(STD_ERROR_HANDLE, saved_);
    CloseHandle(file_);
  }
  StderrToFile(const StderrToFile&) = delete;
  StderrToFile& operator=(const StderrToFile&) = delete;

 private:
  HANDLE saved_;
  HANDLE file_;
};

// Which file stands at `path` (the volume's serial number and the file's
// index on it): the same while the file lives.
inline std::pair<std::uint64_t, std::uint64_t> file_identity(const std::filesystem::path& path) {
  const HANDLE file =
      CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  BY_HANDLE_FILE_INFORMATION info{};
  const bool read = file != INVALID_HANDLE_VALUE && GetFileInformationByHandle(file, &info);
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  if (!read) return {};
  return {info.dwVolumeSerialNumber, (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
}

}  // namespace jelt_log::testing
