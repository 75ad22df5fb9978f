#include <gtest/gtest.h>
#include <stdlib.h>
#include <windows.h>

#include <optional>
#include <string>

#include "foundation/seams.hpp"

namespace foundation {
namespace {

// Sets a variable as the C runtime does (its ANSI copy too) and restores it.
class ScopedVariable {
 public:
  ScopedVariable(const wchar_t* name, const wchar_t* value) : name_(name) {
    if (const wchar_t* old = _wgetenv(name)) previous_ = old;
    EXPECT_EQ(_wputenv_s(name, value), 0);
  }
  ~ScopedVariable() { _wputenv_s(name_.c_str(), previous_ ? previous_->c_str() : L""); }

 private:
  std::wstring name_;
  std::optional<std::wstring> previous_;
};

// A user folder named beyond the ANSI code page reads as it is named: the
// environment seam gives UTF-8, and the known folder is the same folder.
TEST(EnvironmentWindowsTest, ValuesReadAsUtf8WhateverTheCodePage) {
  struct Case {
    const wchar_t* value;
    const char* utf8;
  };
  const Case cases[] = {
      {L"C:\\Users\\Ada\\AppData\\Local", "C:\\Users\\Ada\\AppData\\Local"},
      {L"C:\\Users\\Zo\u00eb\\AppData\\Local", "C:\\Users\\Zo\xc3\xab\\AppData\\Local"},
      {L"C:\\Users\\\u5f20\u4f1f\\AppData\\Local", "C:\\Users\\\xe5\xbc\xa0\xe4\xbc\x9f\\AppData\\Local"},
      {L"C:\\Users\\\U0001D11E\\AppData\\Local", "C:\\Users\\\xf0\x9d\x84\x9e\\AppData\\Local"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.utf8);
    ScopedVariable local(L"LOCALAPPDATA", c.value);
    EXPECT_EQ(env_var("LOCALAPPDATA"), std::optional<std::string>(c.utf8));
    const auto folder = known_folder(KnownFolder::LocalAppData);
    ASSERT_TRUE(folder);
    EXPECT_EQ(folder->wstring(), c.value);
  }
}

TEST(EnvironmentWindowsTest, UnsetAndLongValues) {
  ScopedVariable unset(L"VANTREL_ENVIRONMENT_TEST", L"");
  EXPECT_EQ(env_var("VANTREL_ENVIRONMENT_TEST"), std::nullopt);
  // Longer than a first guess at its size.
  const std::wstring long_value(5000, L'\u00e9');
  ScopedVariable set(L"VANTREL_ENVIRONMENT_TEST", long_value.c_str());
  std::string expected;
  for (int i = 0; i < 5000; ++i) expected += "\xc3\xa9";
  const auto value = env_var("VANTREL_ENVIRONMENT_TEST");
  ASSERT_TRUE(value);
  EXPECT_EQ(value->size(), expected.size());
  EXPECT_TRUE(*value == expected);
}

}  // namespace
}  // namespace foundation
