#include "clap_host/standard_streams.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <string_view>
#include <system_error>
#include <vector>

#include <fmt/format.h>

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

// The descriptor a path names through this process's descriptor folder:
// /proc/self/fd/N, /dev/fd/N, or a link to one (/dev/stdout is a link to
// /proc/self/fd/1). Such a path is no file name: its link text is "pipe:[N]"
// or the name of a file that may be gone.
std::optional<int> named_descriptor(const std::filesystem::path& path) {
  constexpr std::array<std::string_view, 3> kStandard = {"/dev/stdin", "/dev/stdout", "/dev/stderr"};
  for (int fd = 0; fd < 3; ++fd)
    if (path == kStandard[fd]) return fd;
  const std::string name = path.filename().string();
  int fd = -1;
  const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), fd);
  if (name.empty() || error != std::errc() || end != name.data() + name.size() || fd < 0) return std::nullopt;
  std::error_code ec;
  const std::filesystem::path folder =
      std::filesystem::canonical(path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path(), ec);
  if (ec) return std::nullopt;
  for (const char* own : {"/proc/self/fd", "/proc/thread-self/fd"}) {
    if (folder == std::filesystem::canonical(own, ec) && !ec) return fd;
  }
  return std::nullopt;
}

std::filesystem::path standard_stream_path(const std::filesystem::path& path, int fd) {
  if (path != "-") return path;
  return fd == STDIN_FILENO ? "/dev/stdin" : "/dev/stdout";
}

std::optional<std::string> host_descriptor_named(const std::filesystem::path& path) {
  const auto fd = named_descriptor(path);
  if (!fd || passed_by_caller(*fd)) return std::nullopt;
  return fmt::format("descriptor {} is not open", *fd);
}

std::vector<int> ending_signals() {
  std::vector<int> signals = {SIGHUP,    SIGINT,  SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM,
                              SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ, SIGPOLL, SIGPWR,  SIGSTKFLT};
  for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) signals.push_back(signal);
  return signals;
}

std::string signal_name(int signal) {
  if (const char* name = ::sigabbrev_np(signal)) return fmt::format("SIG{}", name);
  if (signal >= SIGRTMIN && signal <= SIGRTMAX) return fmt::format("SIGRTMIN+{}", signal - SIGRTMIN);
  return fmt::format("signal {}", signal);
}

}  // namespace clap_host_tool
