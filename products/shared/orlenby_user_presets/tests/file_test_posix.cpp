// The preset file's promises that only POSIX can show: a file system that
// keeps times to the second, symbolic links; and the lock another process
// holds, taken with flock through an open file of its own.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "held_lock.hpp"
#include "one_preset_file.hpp"
#include "orlenby_user_presets/file.hpp"
#include "test_support/run_program.hpp"
#include "test_support/temp_dir.hpp"

namespace orlenby_user_presets {

foundation::UniqueFd testing::hold_lock_elsewhere(const std::filesystem::path& lock_file) {
  foundation::UniqueFd other(::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (other.get() >= 0 && ::flock(other.get(), LOCK_EX) != 0) other.reset();
  return other;
}

namespace {

using test_support::read_text;
using test_support::TempDir;
using test_support::write_text;
using testing::kDrumValues;
using testing::kOnePresetFile;
using testing::kProduct;

// On a file system that keeps times to the second (ext3 here; FAT keeps two
// seconds, network shares vary), a second write of the same size within that
// second, in place, keeps every field of the file's stat: the list read
// before it is not the file's any more, and a save built on it would lose
// the other write.
TEST(UserPresetFileLoad, ARewriteThatKeepsEveryStatFieldIsReadAgain) {
  using namespace std::chrono;
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount a file system";
  TempDir dir;
  const auto image = dir / "coarse.img";
  const auto mount_point = dir / "coarse";
  write_text(image, "");
  std::filesystem::resize_file(image, 16 << 20);
  std::filesystem::create_directory(mount_point);
  if (!test_support::run_program({"mkfs.ext3", "-q", "-F", "-I", "128", image.string()}).exited_with(0) ||
      !test_support::run_program({"mount", "-o", "loop", image.string(), mount_point.string()}).exited_with(0))
    GTEST_SKIP() << "no loop device to mount an ext3 image on";
  struct Unmount {
    std::filesystem::path at;
    ~Unmount() { test_support::run_program({"umount", at.string()}); }
  } unmount{mount_point};

  const auto path = mount_point / "user_presets.json";
  std::string other = kOnePresetFile;
  other.replace(other.find("Drums"), 5, "Basso");
  const auto stat_of = [&] {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0);
    return std::tuple(info.st_ino, info.st_size, info.st_mtim.tv_sec, info.st_mtim.tv_nsec, info.st_ctim.tv_sec,
                      info.st_ctim.tv_nsec);
  };
  // Within one second: the file written, read, then rewritten in place. A
  // second that ends on the way (a slow machine) is tried again.
  for (int attempt = 0; attempt < 5; ++attempt) {
    std::this_thread::sleep_until(ceil<seconds>(system_clock::now()) + milliseconds(100));
    std::filesystem::remove(path);
    write_text(path, kOnePresetFile);
    std::this_thread::sleep_for(milliseconds(200));
    auto read = read_user_preset_file(path, kProduct);
    ASSERT_TRUE(read.has_value()) << read.error().message;
    ASSERT_EQ((*read)->at(0).name, "Drums");
    const auto before = stat_of();
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, other.data(), other.size(), 0), static_cast<ssize_t>(other.size()));
    ::close(fd);
    if (stat_of() != before) continue;
    read = read_user_preset_file(path, kProduct);
    ASSERT_TRUE(read.has_value()) << read.error().message;
    EXPECT_EQ((*read)->at(0).name, "Basso");
    return;
  }
  GTEST_SKIP() << "no two writes fell within one second of the file system's clock";
}

TEST(UserPresetFileSave, ALinkedFileStaysALinkAndItsTargetIsReplaced) {
  TempDir dir;
  std::filesystem::create_directories(dir / "real");
  const std::vector<UserPreset> presets{{"user:1700000000000", "Drums", kDrumValues}};
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::filesystem::path>> links;  // link name in dir -> what it names
  };
  const Case cases[] = {
      {"relative", {{"a.json", "real/a.json"}}},
      {"absolute", {{"b.json", dir / "real/b.json"}}},
      {"chain", {{"c.json", "c2.json"}, {"c2.json", "real/c.json"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& [name, target] : c.links) std::filesystem::create_symlink(target, dir / name);
    const auto path = dir / c.links.front().first;
    const auto target = dir / "real" / c.links.back().second.filename();
    write_text(target, R"({"schema_version": 2, "presets": []})");
    ASSERT_TRUE(save_user_preset_file(path, kProduct, presets).has_value());
    for (const auto& link : c.links) EXPECT_TRUE(std::filesystem::is_symlink(dir / link.first));
    EXPECT_EQ(read_text(target), kOnePresetFile);
    auto updated = update_user_preset_file(path, kProduct, [](std::vector<UserPreset>& list) -> Result<void> {
      return remove_user_preset_entry(list, "user:1700000000000");
    });
    ASSERT_TRUE(updated.has_value());
    EXPECT_TRUE(std::filesystem::is_symlink(path));
    EXPECT_TRUE(load_user_preset_file(path, kProduct).empty());
  }
  // Nothing but the targets is in the target folder: the lock files stay
  // beside the links.
  for (const auto& entry : std::filesystem::directory_iterator(dir / "real")) {
    const std::string name = entry.path().filename().string();
    EXPECT_TRUE(name.ends_with(".json")) << name;
  }
}

}  // namespace
}  // namespace orlenby_user_presets
