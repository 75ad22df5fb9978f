#include "quor/json_util.hpp"

namespace quor {

nlohmann::json to_json_last_wins(const foundation::json::Value& value) {
  using Kind = foundation::json::Value::Kind;
  switch (value.kind()) {
    case Kind::Null:
      return nullptr;
    case Kind::Bool:
      return value.as_bool();
    case Kind::Unsigned:
      return value.as_unsigned();
    case Kind::Signed:
      return value.as_signed();
    case Kind::Float:
      return value.as_float();
    case Kind::String:
      return value.as_string();
    case Kind::Array: {
      auto out = nlohmann::json::array();
      for (const auto& item : value.items()) out.push_back(to_json_last_wins(item));
      return out;
    }
    case Kind::Object: {
      auto out = nlohmann::json::object();
      for (const auto& member : value.members()) out[member.key] = to_json_last_wins(member.value);
      return out;
    }
  }
  return nullptr;
}

}  // namespace quor
