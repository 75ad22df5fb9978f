// Writing a whole text to a file descriptor, for the host's own terminal
// output, and its messages.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <string_view>

namespace clap_host_tool {

// Writes every byte, retrying after a signal; a closed or failing descriptor
// drops the rest.
inline void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// A message on standard error. One that cannot be written (a closed pipe, a
// full disk) is lost, never an exception: the command's own result stands.
inline void print_message(std::string_view text) noexcept {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

}  // namespace clap_host_tool
