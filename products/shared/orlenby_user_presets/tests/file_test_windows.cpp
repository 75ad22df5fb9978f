// The lock another process holds on the presets, on Windows: LockFileEx on
// the lock file through an open file of its own (file_test.cpp tries it).
#include <windows.h>

#include "held_lock.hpp"

namespace orlenby_user_presets {

foundation::UniqueFd testing::hold_lock_elsewhere(const std::filesystem::path& lock_file) {
  foundation::UniqueFd other(CreateFileW(lock_file.c_str(), GENERIC_READ | GENERIC_WRITE,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                         0, nullptr));
  OVERLAPPED at{};
  if (other && !LockFileEx(other.get(), LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at)) other.reset();
  return other;
}

}  // namespace orlenby_user_presets
