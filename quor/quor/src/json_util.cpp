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

foundation::json::Result<nlohmann::json> to_json_strict(const foundation::json::Value& value) {
  // The reader's own conversion refuses the repeated key; only the map type differs.
  auto ordered = foundation::json::to_ordered_json(value);
  if (!ordered) return std::unexpected(std::move(ordered).error());
  return nlohmann::json(*ordered);
}

const foundation::json::Value* find_argument(const foundation::json::Value* args, std::string_view name) {
  if (args == nullptr || args->kind() != foundation::json::Value::Kind::Object) return nullptr;
  return args->find(name);
}

}  // namespace quor
