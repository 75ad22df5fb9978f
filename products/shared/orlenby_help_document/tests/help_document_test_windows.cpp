// The help document on Windows: written under LOCALAPPDATA named beyond
// ASCII and the BMP, into folders and files for this user alone; the real
// bundle, embedded in the PE image, opens in every locale
// (help_document_test.cpp).
#include <gtest/gtest.h>
#include <windows.h>
// After windows.h, which they use without including it.
#include <knownfolders.h>
#include <shlobj.h>

#include "prepare_test.hpp"
#include "test_support/access_list_windows.hpp"

namespace orlenby_help_document::test {

const char* const kBaseFolderVariable = "LOCALAPPDATA";

std::filesystem::path base_folder_in(const std::filesystem::path& root) {
  return root / L"Zo\u00eb \U0001D11E" / "AppData" / "Local";
}

::testing::AssertionResult only_ours(const std::filesystem::path& path) { return test_support::only_ours(path); }

namespace {

// LOCALAPPDATA as the environment names it, else the system's known folder.
TEST_F(PrepareTest, TheBaseFolderIsTheLocalApplicationData) {
  EXPECT_EQ(help_base_folder(), base());
  env.erase("LOCALAPPDATA");
  PWSTR known = nullptr;
  ASSERT_TRUE(SUCCEEDED(SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_DEFAULT, nullptr, &known)));
  const std::filesystem::path expected(known);
  CoTaskMemFree(known);
  EXPECT_EQ(help_base_folder(), expected);
}

}  // namespace
}  // namespace orlenby_help_document::test
