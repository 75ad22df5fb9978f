/*
 * Looks up a named argument, giving null when the arguments are absent or not an object.
 */
#include "quor/json_util.hpp"

namespace quor {

const foundation::json::Value* find_argument(const foundation::json::Value* args, std::string_view name) {
  if (args == nullptr || args->kind() != foundation::json::Value::Kind::Object) return nullptr;
  return args->find(name);
}

}  // namespace quor
