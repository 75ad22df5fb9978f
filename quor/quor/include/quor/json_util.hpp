// JSON helpers of the command framework.
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

#include "foundation/json.hpp"

namespace quor {

// The first member `name` of an object tree; null when there is none.
const foundation::json::Value* find_argument(const foundation::json::Value* args, std::string_view name);

// The member `name` of the call's arguments `args` (which hold it) decoded as
// T: from `raw_args`, the arguments as read, when there are any (so a repeated
// key is refused), otherwise from `args`.
template <typename T>
foundation::json::Result<T> decode_argument(const nlohmann::json& args, const foundation::json::Value* raw_args,
                                            std::string_view name) {
  if (const foundation::json::Value* raw = find_argument(raw_args, name)) return foundation::json::decode<T>(*raw);
  return foundation::json::decode<T>(foundation::json::from_nlohmann(args.at(name)));
}

}  // namespace quor
