// The replacing write and the whole-file read on Windows at the edges a
// user's machine has: links the user made, paths past MAX_PATH, read-only
// files, a file another program holds open, names beyond UTF-16's pairs.
#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/folder_entries.hpp"
#include "foundation/windows_files.hpp"

#include "foundation/regular_file.hpp"
#include "orlenby_user_files/replace_file.hpp"
#include "test_support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using orlenby_user_files::FileUpdateLock;
using orlenby_user_files::read_whole_file;
using orlenby_user_files::write_whole_file;

std::string content_of(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Every name in `folder` but `kept`: what a write left beside the file.
std::vector<std::wstring> others_in(const fs::path& folder, std::initializer_list<std::wstring> kept) {
  std::vector<std::wstring> found;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::wstring name = entry.path().filename().native();
    if (std::find(kept.begin(), kept.end(), name) == kept.end()) found.push_back(name);
  }
  return found;
}

std::optional<fs::path> host_file_links() {
  const char* folder = std::getenv("VANTREL_HOST_FILE_LINKS");
  if (folder == nullptr || *folder == '\0') return std::nullopt;
  return fs::path(folder);
}

bool is_reparse_point(const fs::path& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// The link the system lists at the path is the link the write follows:
// replacement_target names what a link to a folder leads to, as on POSIX.
TEST(ReplaceFileEdges, TheLinkTheSystemListsIsTheLinkFollowed) {
  const auto links = host_file_links();
  ASSERT_TRUE(links) << "VANTREL_HOST_FILE_LINKS names no folder of links";
  ASSERT_TRUE(is_reparse_point(*links / "folder-link"));
  EXPECT_EQ(orlenby_user_files::replacement_target(*links / "folder-link").lexically_normal(),
            (*links / "folder").lexically_normal());
}

// A user's link to the file is written through, as on POSIX: the link stays
// and the file it leads to takes the bytes. (Wine lists a host's link to a
// file as that file: it runs on Windows.)
TEST(ReplaceFileEdges, WritesThroughTheUsersLinkToAFile) {
  const auto links = host_file_links();
  ASSERT_TRUE(links) << "VANTREL_HOST_FILE_LINKS names no folder of links";
  if (!is_reparse_point(*links / "link.json")) GTEST_SKIP() << "no link to a file is listed as one here";
  ASSERT_TRUE(write_whole_file(*links / "link.json", "new"));
  EXPECT_TRUE(is_reparse_point(*links / "link.json")) << "the user's link was replaced by a file";
  EXPECT_EQ(content_of(*links / "target.json"), "new");
}

// A link whose target is gone is no missing file: a writer that took it for
// one would put a new file in the link's place.
TEST(ReplaceFileEdges, ADanglingLinkIsNoMissingFile) {
  const auto links = host_file_links();
  ASSERT_TRUE(links) << "VANTREL_HOST_FILE_LINKS names no folder of links";
  if (!is_reparse_point(*links / "dangling.json")) GTEST_SKIP() << "no dangling link is listed as one here";
  const auto text = read_whole_file(*links / "dangling.json", 1024);
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error(), make_error_code(foundation::RegularFileError::DanglingLink)) << text.error().message();
}

// Past MAX_PATH, with no \\?\ in front: what the user's profile may reach.
TEST(ReplaceFileEdges, WritesReadsAndLocksPastMaxPath) {
  const test_support::TempDir dir("long-path");
  fs::path folder = dir.path();
  while (folder.native().size() < 300) folder /= std::wstring(40, L'd');
  std::error_code ec;
  fs::create_directories(folder, ec);
  ASSERT_FALSE(ec) << ec.message();
  const fs::path file = folder / "presets.json";
  {
    auto lock = FileUpdateLock::acquire(file);
    ASSERT_TRUE(lock) << lock.error();
    const auto written = write_whole_file(file, "long");
    ASSERT_TRUE(written) << written.error().message();
  }
  const auto read = read_whole_file(file, 1024);
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_EQ(*read, "long");
  // Replaced, read-only included, and nothing left beside it but the lock.
  ASSERT_TRUE(SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_READONLY));
  const auto replaced = write_whole_file(file, "longer");
  ASSERT_TRUE(replaced) << replaced.error().message();
  EXPECT_EQ(read_whole_file(file, 1024), "longer");
  // (Listed through the rooms: the standard library lists no deeper.)
  const auto listed = foundation::windows::open_path(folder.native(), FILE_LIST_DIRECTORY | FILE_TRAVERSE,
                                                     foundation::windows::kShareAll, OPEN_EXISTING, /*follow=*/true);
  ASSERT_TRUE(listed) << listed.error().message();
  std::vector<std::string> names;
  foundation::for_each_entry(listed->get(),
                             [&](const foundation::FolderEntry& entry) { names.emplace_back(entry.name()); });
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{".presets.json.lock", "presets.json"}));
  SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_NORMAL);
}

// A read-only file, a file held open without leave to delete it: the write
// either replaces it or leaves it as it was, and nothing beside it.
TEST(ReplaceFileEdges, AFileThatCannotBeReplacedLosesNothing) {
  const test_support::TempDir dir("held");
  const fs::path file = dir.path() / "presets.json";
  const fs::path lock = dir.path() / ".presets.json.lock";
  {
    std::ofstream(file, std::ios::binary) << "old";
    ASSERT_TRUE(SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_READONLY));
    const auto written = write_whole_file(file, "new");
    EXPECT_EQ(content_of(file), written ? "new" : "old");
    EXPECT_TRUE(written) << "a read-only file was not replaced: " << written.error().message();
    // The replacement is read-only as the file it replaced, as POSIX keeps
    // a replaced file's mode.
    EXPECT_NE(GetFileAttributesW(file.c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
    EXPECT_TRUE(others_in(dir.path(), {L"presets.json"}).empty());
    SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_NORMAL);
  }
  {
    const HANDLE held = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    const std::string before = content_of(file);
    const auto written = write_whole_file(file, "held");
    CloseHandle(held);
    EXPECT_EQ(content_of(file), written ? "held" : before);
    EXPECT_TRUE(others_in(dir.path(), {L"presets.json"}).empty());
  }
}

// Names UTF-16 allows: one beyond the BMP, one with a lone surrogate (which
// UTF-8 cannot carry). Each is written and read back, or refused with an
// error; no exception leaves the calls, and nothing is left beside the file.
TEST(ReplaceFileEdges, NamesBeyondTheBmpAndLoneSurrogates) {
  const test_support::TempDir dir("names");
  for (const std::wstring& name : {std::wstring(L"\U0001F3B5 presets.json"), std::wstring(L"a\xD800"
                                                                                          L"b.json")}) {
    SCOPED_TRACE(testing::Message() << "name of " << name.size() << " UTF-16 units");
    const fs::path file = dir.path() / name;
    EXPECT_NO_THROW({
      auto lock = FileUpdateLock::acquire(file);
      const auto written = write_whole_file(file, "x");
      if (written) EXPECT_EQ(read_whole_file(file, 16).value_or("?"), "x");
    });
    std::error_code ec;
    fs::remove(file, ec);
    std::size_t left = 0;
    for (const auto& entry : fs::directory_iterator(dir.path()))
      left += entry.path().filename().native().find(L".tmp-") != std::wstring::npos;
    EXPECT_EQ(left, 0u);
  }
}

}  // namespace
