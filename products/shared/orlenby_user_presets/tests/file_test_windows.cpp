// The Windows side of file_test_posix.cpp's lock promise: another process
// holding the presets' lock (LockFileEx on the companion file) past the wait
// is a clear error, and nothing is written.
#include <windows.h>

#include <atomic>
#include <chrono>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "foundation/seams.hpp"
#include "foundation/unique_fd.hpp"
#include "one_preset_file.hpp"
#include "orlenby_user_presets/file.hpp"
#include "test_support/temp_dir.hpp"

namespace orlenby_user_presets {
namespace {

using test_support::read_text;
using test_support::TempDir;
using test_support::write_text;
using testing::kDrumValues;
using testing::kOnePresetFile;
using testing::kProduct;

TEST(UserPresetFileUpdate, AnotherProcessHoldingTheFileTooLongIsAClearErrorAndNothingIsWritten) {
  TempDir dir;
  const auto path = dir / "user_presets.json";
  write_text(path, kOnePresetFile);
  const auto lock_file = dir / ".user_presets.json.lock";
  // A second open file holds the lock, as another process would.
  foundation::UniqueFd other(CreateFileW(lock_file.c_str(), GENERIC_READ | GENERIC_WRITE,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                         0, nullptr));
  ASSERT_TRUE(other);
  OVERLAPPED at{};
  ASSERT_TRUE(LockFileEx(other.get(), LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at));
  // Each reading of the clock is a second later than the one before.
  std::atomic<int> seconds{0};
  foundation::Seams fast;
  fast.monotonic_now = [&] { return foundation::MonotonicTime(std::chrono::seconds(seconds++)); };
  foundation::ScopedSeams clock(fast);
  const auto add_one = [](std::vector<UserPreset>& presets) -> Result<void> {
    if (auto id = new_user_preset(presets, "P", kDrumValues, 1); !id) return std::unexpected(id.error());
    return {};
  };
  auto refused = update_user_preset_file(path, kProduct, add_one);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), (Error{ErrorKind::Internal,
                                    fmt::format("Failed to lock Vantrel Pro user presets: {}: another process kept it "
                                                "locked for more than 5 s",
                                                lock_file.string())}));
  EXPECT_EQ(read_text(path), kOnePresetFile);
  other.reset();
  ASSERT_TRUE(update_user_preset_file(path, kProduct, add_one).has_value());
  EXPECT_EQ(load_user_preset_file(path, kProduct).size(), 2u);
}

}  // namespace
}  // namespace orlenby_user_presets
