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
  using Kind = foundation::json::Value::Kind;
  switch (value.kind()) {
    case Kind::Array: {
      auto out = nlohmann::json::array();
      for (const auto& item : value.items()) {
        auto converted = to_json_strict(item);
        if (!converted) return converted;
        out.push_back(std::move(*converted));
      }
      return out;
    }
    case Kind::Object: {
      auto out = nlohmann::json::object();
      for (const auto& member : value.members()) {
        if (out.contains(member.key)) {
          return std::unexpected(foundation::json::duplicate_field(member.key).at(member.key_end));
        }
        auto converted = to_json_strict(member.value);
        if (!converted) return converted;
        out.emplace(member.key, std::move(*converted));
      }
      return out;
    }
    default:
      return to_json_last_wins(value);
  }
}

const foundation::json::Value* find_argument(const foundation::json::Value* args, std::string_view name) {
  if (args == nullptr || args->kind() != foundation::json::Value::Kind::Object) return nullptr;
  return args->find(name);
}

}  // namespace quor
