// The fixture of the tests that prepare a bundle of two small files: the
// help folder under a base folder inside a temporary folder, named by the
// environment as each system reads it, through the seams. The system's part
// (help_document_test_posix.cpp, help_document_test_windows.cpp) says where
// the base folder is, which variable names it, and what a private folder or
// file is.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "foundation/path_text.hpp"
#include "foundation/seams.hpp"
#include "orlenby_help_document/help_document.hpp"
#include "test_support/temp_dir.hpp"

namespace orlenby_help_document::test {

inline std::span<const unsigned char> bytes(std::string_view text) {
  return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

// The variable that names the base folder, and where the tests put that
// folder inside `root`.
extern const char* const kBaseFolderVariable;
std::filesystem::path base_folder_in(const std::filesystem::path& root);

// Whether the folder or file, as the help document made it, is this user's
// alone.
::testing::AssertionResult only_ours(const std::filesystem::path& path);

class PrepareTest : public ::testing::Test {
 protected:
  std::filesystem::path base() const { return base_folder_in(root.path()); }
  std::filesystem::path folder() const { return base() / "Orlenby" / "Test Product" / "help" / bundle_hash(bundle); }

  static constexpr std::string_view kPage = "<html>en</html>";
  inline static const HelpDocumentFile files[] = {{"en.html", bytes(kPage)}, {"assets/help.css", bytes("body{}")}};
  HelpDocumentBundle bundle{"Test Product", files};
  test_support::TempDir root{"vantrel-help"};
  std::map<std::string, std::string, std::less<>> env{{kBaseFolderVariable, foundation::utf8_of(base())}};
  foundation::ScopedSeams seams{[this] {
    foundation::Seams s;
    s.env_var = [this](std::string_view name) -> std::optional<std::string> {
      const auto it = env.find(name);
      return it == env.end() ? std::nullopt : std::optional(it->second);
    };
    s.temp_folder = [this] { return root.path() / "tmp"; };
    return s;
  }()};
};

}  // namespace orlenby_help_document::test
