/*
 * Reads the handle's inherit flag; a handle that cannot be queried counts as not passed.
 */
#include <windows.h>

#include "child_inheritance.hpp"

namespace bridge_test {

bool passed_to_children(std::uintptr_t socket) {
  DWORD flags = 0;
  return ::GetHandleInformation(reinterpret_cast<HANDLE>(socket), &flags) && (flags & HANDLE_FLAG_INHERIT) != 0;
}

}  // namespace bridge_test
