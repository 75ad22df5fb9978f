// A folder another local user can enter, for a test that runs code as that
// user: what it runs (the plug-in and the libraries beside it, clap_host) is
// copied in, since the build tree may lie where only its owner can enter (a
// clone in a private home, in /root, in a 0700 temporary folder).
#pragma once

#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace test_support {

// The libraries the plug-in and clap_host load from beside the plug-in.
inline constexpr std::string_view kPluginLibraries[] = {"libvantrel-win32.so", "libvantrel-webview2.so"};

// Whether `user`, with `group` as its only group, may pass through every
// folder on the way to `folder` and the folder itself.
inline bool user_can_enter(const std::filesystem::path& folder, uid_t user, gid_t group) {
  if (user == 0) return true;
  std::error_code error;
  const std::filesystem::path full = std::filesystem::canonical(folder, error);
  if (error) return false;
  std::filesystem::path walked;
  for (const auto& part : full) {
    walked /= part;
    struct stat info {};
    if (::stat(walked.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return false;
    const mode_t search = info.st_uid == user ? S_IXUSR : info.st_gid == group ? S_IXGRP : S_IXOTH;
    if ((info.st_mode & search) == 0) return false;
  }
  return true;
}

// A fresh folder, mode 0755 and this user's, that `user` (with `group` as its
// only group) can enter: made in the temporary folder when that user can
// reach it, else in the system's own (P_tmpdir). Removed with everything in
// it when the FolderForUser goes. One thread owns it.
class FolderForUser {
 public:
  FolderForUser(uid_t user, gid_t group, std::string_view prefix) {
    std::vector<std::filesystem::path> bases;
    std::error_code error;
    if (auto temp = std::filesystem::temp_directory_path(error); !error) bases.push_back(temp);
    bases.emplace_back(P_tmpdir);
    for (const auto& base : bases) {
      if (!user_can_enter(base, user, group)) continue;
      std::string pattern = (base / (std::string(prefix) + "-XXXXXX")).string();
      if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::system_error(errno, std::generic_category(), "cannot create a folder from " + pattern);
      }
      path_ = pattern;
      if (::chmod(path_.c_str(), 0755) != 0) {
        const int failure = errno;
        std::filesystem::remove(path_, error);
        throw std::system_error(failure, std::generic_category(), "cannot open " + path_.string() + " to others");
      }
      return;
    }
    throw std::runtime_error("no temporary folder that user " + std::to_string(user) + " can enter");
  }
  ~FolderForUser() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  FolderForUser(const FolderForUser&) = delete;
  FolderForUser& operator=(const FolderForUser&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

  // A copy of `file` under its own name in the folder, mode 0755: anyone
  // reads and runs it, only this user changes it. Answers the copy's path.
  std::filesystem::path copy_in(const std::filesystem::path& file) const {
    const std::filesystem::path copy = path_ / file.filename();
    std::filesystem::copy_file(file, copy, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::permissions(copy, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                           std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                                           std::filesystem::perms::others_exec);
    return copy;
  }

  // Copies of the plug-in at `plugin` and of the libraries beside it that it
  // loads; answers the plug-in copy's path.
  std::filesystem::path copy_in_plugin(const std::filesystem::path& plugin) const {
    for (const std::string_view library : kPluginLibraries) copy_in(plugin.parent_path() / library);
    return copy_in(plugin);
  }

 private:
  std::filesystem::path path_;
};

}  // namespace test_support
