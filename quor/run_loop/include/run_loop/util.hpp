#pragma once

#include <cstdint>
#include <string>

namespace run_loop {

// `value` in base 36 with upper-case digits, most significant first; 0 gives "0".
std::string base36(std::uint64_t value);

// The wall clock's milliseconds since 1970-01-01 UTC in base 36.
std::string unique_id_base36();

}  // namespace run_loop
