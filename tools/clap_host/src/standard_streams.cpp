#include "clap_host/standard_streams.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <vector>

namespace clap_host_tool {

namespace {

// Sorted; written once by take_standard_streams().
std::vector<int> g_passed;

}  // namespace

void take_standard_streams() {
  g_passed.clear();
  // The folder's own descriptor is the lowest free one, so nothing of the
  // caller's; it is left out by its number.
  if (DIR* listing = ::opendir("/proc/self/fd")) {
    const int own = ::dirfd(listing);
    while (const dirent* entry = ::readdir(listing)) {
      int fd = -1;
      const char* name = entry->d_name;
      const auto [end, error] = std::from_chars(name, name + std::strlen(name), fd);
      if (error == std::errc() && *end == '\0' && fd != own) g_passed.push_back(fd);
    }
    ::closedir(listing);
  } else {
    // No /proc: ask each number up to the highest a small caller would use.
    for (int fd = 0; fd < 1024; ++fd)
      if (::fcntl(fd, F_GETFD) >= 0) g_passed.push_back(fd);
  }
  std::ranges::sort(g_passed);
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (std::ranges::binary_search(g_passed, fd)) continue;
    // The lowest free number is this one: every lower one is open by now.
    const int opened = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (opened >= 0 && opened != fd) {
      ::dup2(opened, fd);
      ::close(opened);
    }
  }
}

bool passed_by_caller(int fd) { return std::ranges::binary_search(g_passed, fd); }

}  // namespace clap_host_tool
