// The Windows side of the file rooms, held to the promises that
// regular_file_test.cpp and leftovers_test.cpp check on POSIX: only regular
// files are read, up to a bound; folders and files are made for this user
// alone; a reparse point where a folder was expected is refused, never
// followed; a run's lock keeps its entries from a sweep; names are UTF-16.
// clang-format off
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
// clang-format on

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "foundation/file_info.hpp"
#include "foundation/folder_entries.hpp"
#include "foundation/leftovers.hpp"
#include "foundation/private_folder.hpp"
#include "foundation/regular_file.hpp"
#include "foundation/unique_fd.hpp"
#include "foundation/windows_files.hpp"
#include "test_support/access_list_windows.hpp"
#include "test_support/temp_dir.hpp"

namespace foundation {
namespace {

namespace fs = std::filesystem;
using test_support::only_ours;
using test_support::our_sid;
using test_support::TempDir;

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The error of a result, none for a value: a comparison that never reads
// what is not there.
template <typename Result>
std::error_code error_of(const Result& result) {
  return result ? std::error_code() : result.error();
}

UniqueFd open_folder(const fs::path& path, DWORD share = kShareAll) {
  return UniqueFd(CreateFileW(path.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE, share, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
}

UniqueFd open_file(const fs::path& path) {
  return UniqueFd(CreateFileW(path.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING, 0, nullptr));
}

// A folder whose access list lets everyone change it. (Given after it is
// made: wine keeps the access list in the file's mode, and the umask would
// narrow it at its making.)
void make_open_folder(const fs::path& path) {
  ASSERT_TRUE(CreateDirectoryW(path.c_str(), nullptr)) << path;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const std::wstring text = L"D:P(A;OICI;FA;;;WD)(A;OICI;FA;;;" + our_sid() + L")";
  ASSERT_TRUE(
      ConvertStringSecurityDescriptorToSecurityDescriptorW(text.c_str(), SDDL_REVISION_1, &descriptor, nullptr));
  const UniqueFd folder(CreateFileW(path.c_str(), READ_CONTROL | WRITE_DAC, kShareAll, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  EXPECT_TRUE(SetKernelObjectSecurity(folder.get(), DACL_SECURITY_INFORMATION, descriptor)) << path;
  LocalFree(descriptor);
}

// Where the test command's host left a folder "outside" (holding kept.txt
// and an empty folder "inner"), a symbolic link "linked" to it, and a folder
// "gone/deep" with a file and a link "link" to "outside/inner" in it. Wine lists a host's symbolic link to a
// folder as a reparse point, and makes none of its own (no junction, no
// symbolic link); Windows would take a junction for it.
std::optional<fs::path> host_links() {
  const char* folder = std::getenv("VANTREL_HOST_LINKS");
  if (folder == nullptr || *folder == '\0') return std::nullopt;
  return fs::path(folder);
}

TEST(WindowsFiles, ReadsOnlyRegularFilesUpToTheBound) {
  const TempDir dir("regular-file");
  std::ofstream(dir.path() / "ten", std::ios::binary) << "0123456789";
  const struct {
    fs::path path;
    RegularFileRules rules;
    std::expected<std::string, std::error_code> expected;
  } cases[] = {
      {dir.path() / "ten", {.max_bytes = 10}, "0123456789"},
      {dir.path() / "ten", {.max_bytes = 9}, std::unexpected(make_error_code(RegularFileError::TooLarge))},
      {dir.path() / "ten", {.max_bytes = 10, .own_only = true}, "0123456789"},
      // A device is no regular file, as /dev/zero is not.
      {L"NUL", {.max_bytes = 10}, std::unexpected(make_error_code(RegularFileError::NotRegular))},
      {dir.path(), {.max_bytes = 10}, std::unexpected(std::make_error_code(std::errc::is_a_directory))},
      {dir.path() / "none",
       {.max_bytes = 10},
       std::unexpected(std::make_error_code(std::errc::no_such_file_or_directory))},
      {dir.path() / "none" / "deeper",
       {.max_bytes = 10},
       std::unexpected(std::make_error_code(std::errc::no_such_file_or_directory))},
  };
  for (const auto& c : cases) EXPECT_EQ(read_regular_file(c.path, c.rules), c.expected) << c.path;

  const UniqueFd folder = open_folder(dir.path());
  ASSERT_TRUE(folder);
  EXPECT_EQ(read_regular_file_at(folder.get(), "ten", {.max_bytes = 10}), "0123456789");
  EXPECT_EQ(error_of(read_regular_file_at(folder.get(), "none", {.max_bytes = 10})),
            std::errc::no_such_file_or_directory);
  // One name in the folder, never a way out of it.
  EXPECT_EQ(error_of(read_regular_file_at(folder.get(), "..\\ten", {.max_bytes = 10})), std::errc::invalid_argument);
}

// Names are UTF-8 inside and UTF-16 at the system: a name beyond ASCII is
// made, listed, read and removed under its own letters.
TEST(WindowsFiles, NamesBeyondAsciiCrossAsUtf16) {
  const TempDir dir("utf16");
  const std::string name = "r\xC3\xA9glages-\xE6\x97\xA5\xE6\x9C\xAC-\xF0\x9F\x8E\xB5";  // "réglages-日本-🎵"
  const fs::path path = dir.path() / fs::path(std::u8string(name.begin(), name.end()));
  EXPECT_EQ(path.filename().native().size(), 14u);  // the note is two UTF-16 units
  std::ofstream(path, std::ios::binary) << "text";
  EXPECT_EQ(read_regular_file(path, {.max_bytes = 10}), "text");
  const UniqueFd folder = open_folder(dir.path());
  EXPECT_EQ(read_regular_file_at(folder.get(), name.c_str(), {.max_bytes = 10}), "text");
  std::vector<std::string> listed;
  EXPECT_FALSE(for_each_entry(folder.get(), [&](const FolderEntry& entry) {
    listed.emplace_back(entry.name());
    ASSERT_TRUE(entry.info());
    EXPECT_EQ(entry.info()->kind, FileKind::Regular);
    EXPECT_TRUE(entry.info()->ours);
    EXPECT_EQ(entry.info()->size, 4u);
  }));
  EXPECT_EQ(listed, std::vector<std::string>{name});
  auto made = open_private_folder(folder.get(), name + "-folder");
  ASSERT_TRUE(made) << made.error().message();
  EXPECT_TRUE(fs::is_directory(fs::path(path.native() + L"-folder")));
  // Held while it is open.
  EXPECT_EQ(remove_folder_at(folder.get(), name + "-folder"), std::errc::device_or_resource_busy);
  made->reset();
  EXPECT_EQ(remove_folder_at(folder.get(), name + "-folder"), std::error_code());
  EXPECT_FALSE(remove_leftover_at(folder.get(), name, LeftoverKind::Folder));
  EXPECT_TRUE(remove_leftover_at(folder.get(), name, LeftoverKind::File));
  EXPECT_FALSE(fs::exists(path));
}

// Made with a list for this user alone, whatever the parent passes on; a
// folder that was there keeps its list; one of ours that lets others in is
// narrowed where it is the product's, refused where the user named it.
TEST(WindowsFiles, PrivateFoldersLetInThisUserAlone) {
  const TempDir dir("private-folder");
  make_open_folder(dir.path() / "kept");
  EXPECT_FALSE(create_private_folders(dir.path() / "kept" / "a" / "b"));
  EXPECT_FALSE(only_ours(dir.path() / "kept"));
  EXPECT_TRUE(only_ours(dir.path() / "kept" / "a"));
  EXPECT_TRUE(only_ours(dir.path() / "kept" / "a" / "b"));
  std::ofstream(dir.path() / "file") << "";
  EXPECT_EQ(create_private_folders(dir.path() / "file" / "d"), std::errc::not_a_directory);

  auto opened = open_private_folder(dir.path() / "c" / "d");
  ASSERT_TRUE(opened) << opened.error().message();
  EXPECT_TRUE(only_ours(dir.path() / "c"));
  EXPECT_TRUE(only_ours(dir.path() / "c" / "d"));
  make_open_folder(dir.path() / "narrowed");
  ASSERT_TRUE(open_private_folder(dir.path() / "narrowed"));
  EXPECT_TRUE(only_ours(dir.path() / "narrowed"));

  make_open_folder(dir.path() / "named");
  EXPECT_EQ(check_own_folder(dir.path() / "named", /*narrow=*/false), PrivateFolderError::OthersMayWrite);
  EXPECT_FALSE(only_ours(dir.path() / "named"));
  EXPECT_FALSE(check_own_folder(dir.path() / "named", /*narrow=*/true));
  EXPECT_TRUE(only_ours(dir.path() / "named"));
  EXPECT_EQ(check_own_folder(dir.path() / "file", true), std::errc::not_a_directory);

  fs::path failed;
  EXPECT_FALSE(create_own_file_folder(dir.path() / "maker" / "product", failed));
  EXPECT_TRUE(only_ours(dir.path() / "maker"));
  EXPECT_TRUE(only_ours(dir.path() / "maker" / "product"));
}

// Only an entry of the asked kind, of this user, that no run holds goes; a
// folder goes with what is in it. A file is held by its lock, a folder by a
// handle that does not share deletion.
TEST(WindowsFiles, RemovesOnlyLeftoversNoRunHolds) {
  const TempDir dir("leftovers");
  for (const char* name : {"free", "held", "shared"}) std::ofstream(dir.path() / name) << "x";
  fs::create_directories(dir.path() / "free folder" / "inner");
  std::ofstream(dir.path() / "free folder" / "inner" / "file") << "x";
  fs::create_directories(dir.path() / "held folder");
  const UniqueFd folder = open_folder(dir.path());
  const UniqueFd held = open_file(dir.path() / "held");
  ASSERT_FALSE(hold_for_run(held.get()));
  const UniqueFd shared = open_file(dir.path() / "shared");
  ASSERT_FALSE(hold_for_run(shared.get(), /*shared=*/true));
  const UniqueFd held_folder = open_folder(dir.path() / "held folder", FILE_SHARE_READ | FILE_SHARE_WRITE);
  ASSERT_FALSE(hold_for_run(held_folder.get()));
  const struct {
    const char* name;
    LeftoverKind kind;
    bool removed;
  } cases[] = {
      {"held", LeftoverKind::File, false},          {"shared", LeftoverKind::File, false},
      {"free folder", LeftoverKind::File, false},   {"free", LeftoverKind::Folder, false},
      {"held folder", LeftoverKind::Folder, false}, {"free folder", LeftoverKind::Folder, true},
      {"free", LeftoverKind::File, true},           {"missing", LeftoverKind::File, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(remove_leftover_at(folder.get(), c.name, c.kind), c.removed);
  }
  for (const char* kept : {"held", "shared", "held folder"}) EXPECT_TRUE(fs::exists(dir.path() / kept)) << kept;
  EXPECT_FALSE(fs::exists(dir.path() / "free folder"));
  EXPECT_FALSE(fs::exists(dir.path() / "free"));
  // Another run's lock is reported. (One removed before its lock was had is
  // told by its pending deletion, which wine does not report: it keeps the
  // name until the last handle goes.)
  const UniqueFd taken = open_file(dir.path() / "held");
  EXPECT_EQ(hold_for_run(taken.get()), std::errc::resource_unavailable_try_again);
}

// A reparse point where a folder was expected is refused as a link; removing
// a folder takes a link in it as a link, never what it leads to.
TEST(WindowsFiles, ReparsePointsAreNeverFollowed) {
  const auto links = host_links();
  ASSERT_TRUE(links) << "VANTREL_HOST_LINKS names no folder of links (the test command makes one)";
  ASSERT_TRUE(fs::exists(*links / "outside" / "kept.txt"));
  EXPECT_EQ(error_of(open_private_folder(*links / "linked")), PrivateFolderError::Link);
  const UniqueFd folder = open_folder(*links);
  ASSERT_TRUE(folder);
  EXPECT_EQ(error_of(open_private_folder(folder.get(), "linked")), PrivateFolderError::Link);
  const auto linked = file_info_at(folder.get(), "linked");
  ASSERT_TRUE(linked) << linked.error().message();
  EXPECT_EQ(linked->kind, FileKind::Link);
  EXPECT_EQ(remove_folder_at(folder.get(), "linked"), std::errc::not_a_directory);
  EXPECT_FALSE(remove_leftover_at(folder.get(), "linked", LeftoverKind::Folder));
  // Windows removes the link in it as itself; wine opens a host's link as
  // its target, so it stays and says so. Its empty target is never removed
  // in its place.
  const std::error_code removed = remove_folder_at(folder.get(), "gone");
  EXPECT_TRUE(!removed || removed == std::errc::operation_not_supported) << removed.message();
  EXPECT_EQ(fs::exists(*links / "gone"), bool(removed));
  EXPECT_FALSE(fs::exists(*links / "gone" / "deep" / "file.txt"));
  EXPECT_TRUE(fs::exists(*links / "outside" / "inner"));
  EXPECT_TRUE(fs::exists(*links / "outside" / "kept.txt"));
  EXPECT_TRUE(fs::exists(*links / "linked"));
}

// The calls that take a path reach past MAX_PATH only in the extended form,
// whatever the host's manifest says; a device keeps its own name.
TEST(WindowsFiles, PathsTakeTheirExtendedForm) {
  std::wstring here(GetCurrentDirectoryW(0, nullptr), L'\0');
  here.resize(GetCurrentDirectoryW(static_cast<DWORD>(here.size()), here.data()));
  const struct {
    std::wstring given;
    std::wstring expected;
  } cases[] = {
      {L"C:\\presets\\a.json", L"\\\\?\\C:\\presets\\a.json"},
      {L"C:/presets/a.json", L"\\\\?\\C:\\presets\\a.json"},
      {L"C:\\presets\\old\\..\\.\\a.json", L"\\\\?\\C:\\presets\\a.json"},
      {L"\\\\server\\share\\a.json", L"\\\\?\\UNC\\server\\share\\a.json"},
      {L"//server/share/a.json", L"\\\\?\\UNC\\server\\share\\a.json"},
      {L"presets\\a.json", L"\\\\?\\" + (fs::path(here) / L"presets\\a.json").native()},
      {L"\\\\?\\C:\\presets\\..\\a.json", L"\\\\?\\C:\\presets\\..\\a.json"},
      {L"\\\\?\\UNC\\server\\share", L"\\\\?\\UNC\\server\\share"},
      {L"\\\\.\\pipe\\log", L"\\\\.\\pipe\\log"},
      {L"NUL", L"NUL"},
      {L"", L""},
  };
  for (const auto& c : cases) EXPECT_EQ(windows::extended_path(c.given), c.expected) << c.given;
}

// A file deeper than MAX_PATH is made, read, replaced and removed through
// the rooms.
TEST(WindowsFiles, FilesPastMaxPathAreMadeReadAndRemoved) {
  const TempDir dir("long-path");
  fs::path folder = dir.path();
  while (folder.native().size() < 300) folder /= std::wstring(40, L'd');
  ASSERT_FALSE(create_private_folders(folder));
  const auto opened = open_private_folder(folder);
  ASSERT_TRUE(opened) << opened.error().message();
  const fs::path file = folder / "deep.txt";
  for (const std::string content : {"made", "replaced"}) {
    auto made = windows::open_path(file.native(), GENERIC_WRITE, kShareAll, CREATE_ALWAYS, /*follow=*/false);
    ASSERT_TRUE(made) << made.error().message();
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(made->get(), content.data(), static_cast<DWORD>(content.size()), &written, nullptr));
    (void)made->close();
    EXPECT_EQ(read_regular_file(file, {.max_bytes = 10}), content);
  }
  EXPECT_TRUE(remove_leftover_at(opened->get(), "deep.txt", LeftoverKind::File));
  EXPECT_EQ(error_of(read_regular_file(file, {.max_bytes = 10})), std::errc::no_such_file_or_directory);
}

}  // namespace
}  // namespace foundation
