// The one converter between the reader's trees and nlohmann values, both ways.
#include <nlohmann/json.hpp>

#include "foundation/json.hpp"

namespace foundation::json {
namespace {

// Works for both nlohmann types, json and ordered_json, and calls itself for nested values, so its
// depth follows the nesting of the input.
template <typename J>
Value from(const J& in) {
  switch (in.type()) {
    case nlohmann::detail::value_t::boolean:
      return Value(in.template get<bool>());
    // Unsigned, signed and float stay apart, so 18446744073709551615 is kept exactly instead of
    // being rounded through a double.
    case nlohmann::detail::value_t::number_unsigned:
      return Value(in.template get<std::uint64_t>());
    case nlohmann::detail::value_t::number_integer:
      return Value(in.template get<std::int64_t>());
    case nlohmann::detail::value_t::number_float:
      return Value(in.template get<double>());
    case nlohmann::detail::value_t::string:
      return Value(in.template get_ref<const std::string&>());
    case nlohmann::detail::value_t::array: {
      Value::Array items;
      items.reserve(in.size());
      for (const auto& item : in) items.push_back(from(item));
      return Value(std::move(items));
    }
    case nlohmann::detail::value_t::object: {
      Value::Object members;
      members.reserve(in.size());
      // The empty last field is the key's position in a source text, which an nlohmann value does
      // not have.
      for (const auto& [key, item] : in.items()) members.push_back(Member{key, from(item), {}});
      return Value(std::move(members));
    }
    // Null lands here, and so do binary and discarded values, which are turned into null as well.
    default:
      return Value(nullptr);
  }
}

// What to do when an object holds a key twice: {"a":1,"a":2} is an error under Refused and gives
// {"a":2} under LaterWins.
enum class RepeatedKey { Refused, LaterWins };

// The one error raised here is a repeated key. It passes up unchanged from whatever depth it
// occurs at, and the partly built containers are dropped.
template <typename J>
Result<J> to(const Value& value, RepeatedKey repeated) {
  switch (value.kind()) {
    case Value::Kind::Null:
      return J(nullptr);
    case Value::Kind::Bool:
      return J(value.as_bool());
    case Value::Kind::Unsigned:
      return J(value.as_unsigned());
    case Value::Kind::Signed:
      return J(value.as_signed());
    case Value::Kind::Float:
      return J(value.as_float());
    case Value::Kind::String:
      return J(value.as_string());
    case Value::Kind::Array: {
      J out = J::array();
      for (const Value& item : value.items()) {
        auto converted = to<J>(item, repeated);
        if (!converted) return converted;
        out.push_back(std::move(*converted));
      }
      return out;
    }
    case Value::Kind::Object: {
      J out = J::object();
      for (const Member& m : value.members()) {
        // Checked before the assignment below, which would silently replace the earlier value. The
        // error carries the position of the second key, not the first.
        if (repeated == RepeatedKey::Refused && out.contains(m.key))
          return std::unexpected(duplicate_field(m.key).at(m.key_end));
        auto converted = to<J>(m.value, repeated);
        if (!converted) return converted;
        out[m.key] = std::move(*converted);
      }
      return out;
    }
  }
  return J(nullptr);
}

}  // namespace

Value from_nlohmann(const json& value) { return from(value); }
Value from_nlohmann(const ordered_json& value) { return from(value); }

// ordered_json keeps the members in the order of the tree, while json sorts them by key; both
// refuse a repeated key at every level.
Result<ordered_json> to_ordered_json(const Value& value) { return to<ordered_json>(value, RepeatedKey::Refused); }
Result<json> to_json(const Value& value) { return to<json>(value, RepeatedKey::Refused); }
// Never fails: no key is refused.
json to_json_last_wins(const Value& value) { return *to<json>(value, RepeatedKey::LaterWins); }

}  // namespace foundation::json
