// The presets' lock held as another process holds it: through an open file
// of its own on the lock file (made when missing), flock on POSIX
// (file_test_posix.cpp), LockFileEx on Windows (file_test_windows.cpp). The
// lock goes with the handle; none when it could not be taken.
#pragma once

#include <filesystem>

#include "foundation/unique_fd.hpp"

namespace orlenby_user_presets::testing {

foundation::UniqueFd hold_lock_elsewhere(const std::filesystem::path& lock_file);

}  // namespace orlenby_user_presets::testing
