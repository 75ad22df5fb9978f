// Writing a whole text to a file descriptor, for the host's own terminal
// output, and its messages.
#pragma once

#include <cstdio>
#include <string_view>

#include "foundation/write_all.hpp"

namespace clap_host_tool {

// Terminal output and messages whose failure the command does not report:
// the rest is dropped.
using foundation::write_all;

// A message on standard error. One that cannot be written (a closed pipe, a
// full disk) is lost, never an exception: the command's own result stands.
inline void print_message(std::string_view text) noexcept {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

}  // namespace clap_host_tool
