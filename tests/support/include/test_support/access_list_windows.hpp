// Who may enter a file or folder, as Windows reads its access list; for the
// Windows tests of what the product makes for this user alone.
#pragma once

// clang-format off
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
// clang-format on

#include <filesystem>
#include <set>
#include <string>

#include <gtest/gtest.h>

namespace test_support {

inline std::wstring sid_text(PSID sid) {
  LPWSTR text = nullptr;
  if (!ConvertSidToStringSidW(sid, &text)) return L"?";
  std::wstring copy(text);
  LocalFree(text);
  return copy;
}

inline std::wstring our_sid() {
  HANDLE token = nullptr;
  OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
  alignas(8) char buffer[256];
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size);
  CloseHandle(token);
  return sid_text(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid);
}

// Whom the access list of `path` lets in (string SIDs), as Windows reads it.
inline std::set<std::wstring> let_in(const std::filesystem::path& path) {
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  EXPECT_EQ(GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                                  nullptr, &descriptor),
            static_cast<DWORD>(ERROR_SUCCESS))
      << path;
  std::set<std::wstring> sids;
  for (DWORD i = 0; dacl != nullptr && i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    if (GetAce(dacl, i, &ace) && static_cast<ACE_HEADER*>(ace)->AceType == ACCESS_ALLOWED_ACE_TYPE &&
        (static_cast<ACE_HEADER*>(ace)->AceFlags & INHERIT_ONLY_ACE) == 0)
      sids.insert(sid_text(&static_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart));
  }
  if (dacl == nullptr) sids.insert(L"S-1-1-0");  // no list: everyone
  LocalFree(descriptor);
  return sids;
}

// Only this user may enter (the system, as root on POSIX, may always).
inline testing::AssertionResult only_ours(const std::filesystem::path& path) {
  std::set<std::wstring> others = let_in(path);
  const bool ours = others.erase(our_sid()) == 1;
  others.erase(L"S-1-5-18");
  if (ours && others.empty()) return testing::AssertionSuccess();
  std::string who;
  for (const auto& sid : others) who += std::filesystem::path(sid).string() + " ";
  return testing::AssertionFailure() << path << (ours ? "" : " not ours;") << " others let in: " << who;
}

}  // namespace test_support
