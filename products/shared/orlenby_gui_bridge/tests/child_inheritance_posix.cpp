/*
 * Reads the descriptor's close-on-exec flag; a descriptor that cannot be queried counts as not
 * passed.
 */
#include <fcntl.h>

#include "child_inheritance.hpp"

namespace bridge_test {

bool passed_to_children(std::uintptr_t socket) {
  const int flags = ::fcntl(static_cast<int>(socket), F_GETFD);
  return flags >= 0 && (flags & FD_CLOEXEC) == 0;
}

}  // namespace bridge_test
