// A strict JSON tree reader for the state blob: keeps members in order with
// duplicates (so records can refuse them) and every number's source text.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace jelt_core_device::strict_json {

struct Value;
using Member = std::pair<std::string, Value>;

struct Value {
  enum class Kind : std::uint8_t { Null, Bool, Number, String, Array, Object };
  Kind kind = Kind::Null;
  bool boolean = false;
  std::string text;  // string contents, or the number's source text
  bool integer = false;  // number written without fraction or exponent
  std::vector<Value> items;
  std::vector<Member> members;

  // "string \"x\"", "integer `5`", "floating point `0.5`", "map", "sequence", "null", "boolean `true`"
  std::string describe() const;
};

// Parses one value with optional surrounding whitespace; anything else after it is an error.
std::expected<Value, std::string> parse(std::string_view text);

// An unsigned integer of at most `max`; the reader's error text otherwise.
std::expected<std::uint64_t, std::string> read_unsigned(const Value& value, std::uint64_t max,
                                                        std::string_view expected_name);

}  // namespace jelt_core_device::strict_json
