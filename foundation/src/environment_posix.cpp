#include <cstdlib>

#include "environment.hpp"

namespace foundation::detail {

// The bytes as they are: a value that is not valid UTF-8 stays so.
std::optional<std::string> system_env_var(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

}  // namespace foundation::detail
