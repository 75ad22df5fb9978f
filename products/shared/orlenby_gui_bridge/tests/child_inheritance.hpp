// Whether a socket would go to the processes started from now on, as each
// system tells it (child_inheritance_posix.cpp, child_inheritance_windows.cpp).
#pragma once

#include <cstdint>

namespace bridge_test {

bool passed_to_children(std::uintptr_t socket);

}  // namespace bridge_test
