// JSON: nlohmann-json values for building and writing, and a strict reader.
//
// Reading is two steps. `parse` checks the text (one value, nothing but white
// space after it, no value nested deeper than 128) into a `Value` tree that
// keeps members in document order, repeated keys included, and where each
// value came from. `decode<T>` then turns a tree into a typed value; records
// are read with `RecordReader`, which reports repeated, missing and unknown
// fields. Errors carry the reader's fixed texts ("missing field `x`",
// "invalid type: string \"x\", expected u32", ...) and, for parsed text, the
// line and column where reading stopped.
//
// Writing goes through `write`/`write_pretty`: `json` writes members sorted,
// `ordered_json` in insertion order; a double is written in its shortest
// round-trip form with a fraction or an exponent (-14.0, 0.25, 1e-7). This
// header only declares the nlohmann types: units that build or read nlohmann
// values include <nlohmann/json.hpp> themselves.
#pragma once

#include <concepts>
#include <cstdint>
#include <expected>
#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace foundation::json {

using json = nlohmann::json;
using ordered_json = nlohmann::ordered_json;

// Line and column as the reader counts them: lines from 1, columns in bytes
// read on that line. Line 0 means the value did not come from text.
struct Position {
  std::uint32_t line = 0;
  std::uint32_t column = 0;
  bool known() const noexcept { return line != 0; }
  friend bool operator==(Position, Position) = default;
};

class Error {
 public:
  enum class Category : std::uint8_t { Syntax, Eof, Data };

  Error(Category category, std::string message, Position position = {})
      : message_(std::move(message)), position_(position), category_(category) {}

  // Field checks of a record ("Frame rate must be 30 or 60").
  static Error custom(std::string message) { return Error(Category::Data, std::move(message)); }

  const std::string& message() const noexcept { return message_; }
  Position position() const noexcept { return position_; }
  Category category() const noexcept { return category_; }
  // The message, followed by " at line L column C" when the position is known.
  std::string to_string() const;

  // Gives the error a position unless it has one.
  Error& at(Position position) noexcept {
    if (!position_.known()) position_ = position;
    return *this;
  }

  friend bool operator==(const Error&, const Error&) = default;

 private:
  std::string message_;
  Position position_;
  Category category_;
};

template <typename T>
using Result = std::expected<T, Error>;

struct Member;

// A parsed JSON value.
class Value {
 public:
  enum class Kind : std::uint8_t { Null, Bool, Unsigned, Signed, Float, String, Array, Object };
  using Array = std::vector<Value>;
  using Object = std::vector<Member>;  // document order, repeated keys kept

  // Defined after Member: a constructor that builds data_ destroys it when it
  // throws, which needs Member complete.
  Value() = default;
  Value(std::nullptr_t);
  Value(bool v);
  // Non-negative integers are kept as Unsigned, negative ones as Signed, like parsed text.
  template <std::integral I>
  requires(!std::same_as<I, bool>) Value(I v);
  Value(double v);
  Value(std::string v);
  Value(const char* v);
  Value(Array v);
  Value(Object v);

  Kind kind() const noexcept { return static_cast<Kind>(data_.index()); }
  bool is_null() const noexcept { return kind() == Kind::Null; }
  bool is_number() const noexcept {
    return kind() == Kind::Unsigned || kind() == Kind::Signed || kind() == Kind::Float;
  }

  // Accessors; each requires the matching kind.
  bool as_bool() const { return std::get<bool>(data_); }
  std::uint64_t as_unsigned() const { return std::get<std::uint64_t>(data_); }
  std::int64_t as_signed() const { return std::get<std::int64_t>(data_); }
  double as_float() const { return std::get<double>(data_); }
  // Any number as a double.
  double as_double() const;
  const std::string& as_string() const { return std::get<std::string>(data_); }
  const Array& items() const { return std::get<Array>(data_); }
  const Object& members() const { return std::get<Object>(data_); }

  // The first member with that key of an object; null otherwise.
  const Value* find(std::string_view key) const;

  // Where the value begins (before its first byte) and ends (after its last byte).
  Position start() const noexcept { return start_; }
  Position end() const noexcept { return end_; }
  void set_span(Position start, Position end) noexcept {
    start_ = start;
    end_ = end;
  }

  // How error texts name this value: "string \"x\"", "integer `5`", "map", ...
  std::string describe() const;

  friend bool operator==(const Value& a, const Value& b);

 private:
  std::variant<std::nullptr_t, bool, std::uint64_t, std::int64_t, double, std::string, Array, Object> data_;
  Position start_;
  Position end_;
};

struct Member {
  std::string key;
  Value value;
  Position key_end;  // after the key's closing quote
  friend bool operator==(const Member& a, const Member& b) { return a.key == b.key && a.value == b.value; }
};

inline Value::Value(std::nullptr_t) {}
inline Value::Value(bool v) : data_(v) {}
template <std::integral I>
requires(!std::same_as<I, bool>) Value::Value(I v) {
  if (std::is_unsigned_v<I> || v >= I{}) {
    data_ = static_cast<std::uint64_t>(v);
  } else {
    data_ = static_cast<std::int64_t>(v);
  }
}
inline Value::Value(double v) : data_(v) {}
inline Value::Value(std::string v) : data_(std::move(v)) {}
inline Value::Value(const char* v) : data_(std::string(v)) {}
inline Value::Value(Array v) : data_(std::move(v)) {}
inline Value::Value(Object v) : data_(std::move(v)) {}

// Compares kinds and contents, not positions.
inline bool operator==(const Value& a, const Value& b) { return a.data_ == b.data_; }

struct ParseOptions {
  // Reads a number beyond the double range as an infinity of its sign
  // ("-1e400" as -inf) instead of refusing it with "number out of range".
  bool overflow_to_infinity = false;
  // Reads past a leading UTF-8 byte-order mark, as a file a Windows editor
  // saved begins with one; elsewhere the mark is refused as text before the value.
  bool skip_byte_order_mark = false;
};

// Reads `text` as exactly one JSON value followed by nothing but white space.
Result<Value> parse(std::string_view text, ParseOptions options = {});

// Conversions between trees and nlohmann values. Converting a tree fails on a
// repeated key ("duplicate field `x`"), except where the later value wins.
Value from_nlohmann(const json& value);
Value from_nlohmann(const ordered_json& value);
Result<ordered_json> to_ordered_json(const Value& value);
Result<json> to_json(const Value& value);
json to_json_last_wins(const Value& value);
// parse + to_ordered_json: a strict reader for free-form values.
Result<ordered_json> parse_ordered(std::string_view text);

// ---- error texts ----

Error missing_field(std::string_view field);
Error duplicate_field(std::string_view field);
// "unknown field `x`, expected one of `a`, `b`" ("expected `a`"; "there are no fields").
Error unknown_field(std::string_view field, std::span<const std::string_view> expected);
// "unknown variant `x`, expected one of `a`, `b`" ("expected `a`"; "there are no variants").
Error unknown_variant(std::string_view variant, std::span<const std::string_view> expected);
// "invalid type: <value described>, expected <expected>", positioned at the value.
Error invalid_type(const Value& found, std::string_view expected);
// "invalid value: <value described>, expected <expected>", positioned at the value.
Error invalid_value(const Value& found, std::string_view expected);
Error invalid_length(std::size_t length, std::string_view expected);

// ---- typed decoding ----

// Specialise for a type to make it decodable:
//   template <> struct foundation::json::Decode<Mode> {
//     static Result<Mode> decode(const Value& value);
//   };
template <typename T>
struct Decode;

template <typename T>
Result<T> decode(const Value& value) {
  return Decode<T>::decode(value);
}

// parse + decode.
template <typename T>
Result<T> read(std::string_view text) {
  auto value = parse(text);
  if (!value) return std::unexpected(std::move(value).error());
  return decode<T>(*value);
}

namespace detail {
template <typename T>
constexpr std::string_view integer_name() {
  constexpr bool s = std::is_signed_v<T>;
  switch (sizeof(T)) {
    case 1:
      return s ? "i8" : "u8";
    case 2:
      return s ? "i16" : "u16";
    case 4:
      return s ? "i32" : "u32";
    default:
      return s ? "i64" : "u64";
  }
}
}  // namespace detail

// Integers accept only JSON integers in the type's range.
template <std::integral T>
requires(!std::same_as<T, bool>) struct Decode<T> {
  static Result<T> decode(const Value& value) {
    constexpr std::string_view name = detail::integer_name<T>();
    switch (value.kind()) {
      case Value::Kind::Unsigned:
        if (value.as_unsigned() <= static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
          return static_cast<T>(value.as_unsigned());
        return std::unexpected(invalid_value(value, name));
      case Value::Kind::Signed:
        if constexpr (std::is_signed_v<T>) {
          if (value.as_signed() >= static_cast<std::int64_t>(std::numeric_limits<T>::min()))
            return static_cast<T>(value.as_signed());
        }
        return std::unexpected(invalid_value(value, name));
      default:
        return std::unexpected(invalid_type(value, name));
    }
  }
};

// f64 accepts any number; f32 the number rounded to the nearest float.
template <std::floating_point T>
struct Decode<T> {
  static Result<T> decode(const Value& value) {
    if (!value.is_number()) return std::unexpected(invalid_type(value, sizeof(T) == 4 ? "f32" : "f64"));
    return static_cast<T>(value.as_double());
  }
};

template <>
struct Decode<bool> {
  static Result<bool> decode(const Value& value);
};

template <>
struct Decode<std::string> {
  static Result<std::string> decode(const Value& value);
};

template <>
struct Decode<Value> {
  static Result<Value> decode(const Value& value) { return value; }
};

template <>
struct Decode<ordered_json> {
  static Result<ordered_json> decode(const Value& value);
};

// null reads as nothing; anything else as T.
template <typename T>
struct Decode<std::optional<T>> {
  static Result<std::optional<T>> decode(const Value& value) {
    if (value.is_null()) return std::optional<T>();
    auto inner = foundation::json::decode<T>(value);
    if (!inner) return std::unexpected(std::move(inner).error());
    return std::optional<T>(std::move(*inner));
  }
};

template <typename T>
struct Decode<std::vector<T>> {
  static Result<std::vector<T>> decode(const Value& value) {
    if (value.kind() != Value::Kind::Array) return std::unexpected(invalid_type(value, "a sequence"));
    std::vector<T> out;
    out.reserve(value.items().size());
    for (const Value& item : value.items()) {
      auto decoded = foundation::json::decode<T>(item);
      if (!decoded) return std::unexpected(std::move(decoded).error());
      out.push_back(std::move(*decoded));
    }
    return out;
  }
};

// Enumerations written as their spelling. Also accepted: an object with the
// spelling as its one key and null as its value.
template <typename E>
struct EnumName {
  std::string_view name;
  E value;
};

namespace detail {
// The spelling of a unit variant, or an error naming `expected`.
Result<std::string_view> variant_spelling(const Value& value);
// Where an unknown spelling is reported.
Position variant_position(const Value& value);
}  // namespace detail

// The value spelled `name`, or the unknown-variant error (without position).
template <typename E>
Result<E> enum_from_name(std::string_view name, std::span<const EnumName<E>> names) {
  for (const auto& entry : names)
    if (entry.name == name) return entry.value;
  std::vector<std::string_view> spellings;
  spellings.reserve(names.size());
  for (const auto& entry : names) spellings.push_back(entry.name);
  return std::unexpected(unknown_variant(name, spellings));
}

// Reads an enumeration from a tree; use it to specialise Decode<E>:
//   static Result<Mode> decode(const Value& v) { return decode_enum<Mode>(v, kModeNames); }
template <typename E>
Result<E> decode_enum(const Value& value, std::span<const EnumName<E>> names) {
  auto spelling = detail::variant_spelling(value);
  if (!spelling) return std::unexpected(std::move(spelling).error());
  auto found = enum_from_name<E>(*spelling, names);
  if (!found) found.error().at(detail::variant_position(value));
  return found;
}

// The spelling of `value` in `names`, for writing.
template <typename E>
std::string_view enum_name(E value, std::span<const EnumName<E>> names) {
  for (const auto& entry : names)
    if (entry.value == value) return entry.name;
  return {};
}

// Reads a record (a JSON object of named fields, or an array of the field
// values in declaration order) into bound variables:
//
//   Settings s;  // holds the defaults
//   auto done = RecordReader(value, "Settings")
//                   .required("schema_version", s.schema_version)
//                   .optional("language", [&](const Value& v) { return read_language(v, s.language); })
//                   .finish();
//
// finish() walks the members in document order: a known field met twice fails
// with "duplicate field", an unknown key is skipped (or refused after
// deny_unknown()), the first failing value ends reading. Then the first
// required field not met, in declaration order, gives "missing field". In the
// array form, left-off trailing optional fields keep their defaults, unless
// full_array() asks for every field.
class RecordReader {
 public:
  using FieldFn = std::function<Result<void>(const Value&)>;

  RecordReader(const Value& value, std::string_view record_name) : value_(value), name_(record_name) {}

  template <typename T>
  requires(!std::invocable<T&, const Value&>) RecordReader& required(std::string_view key, T& out) {
    return add(key, true, bind(out));
  }
  template <typename T>
  requires(!std::invocable<T&, const Value&>) RecordReader& optional(std::string_view key, T& out) {
    return add(key, false, bind(out));
  }
  // A field decoded as T and then accepted or refused by `check(const T&) -> Result<void>`.
  template <typename T, std::invocable<const T&> Check>
  RecordReader& required(std::string_view key, T& out, Check check) {
    return add(key, true, bind(out, std::move(check)));
  }
  template <typename T, std::invocable<const T&> Check>
  RecordReader& optional(std::string_view key, T& out, Check check) {
    return add(key, false, bind(out, std::move(check)));
  }
  // A field read by `fn(const Value&) -> Result<void>`.
  template <std::invocable<const Value&> Fn>
  RecordReader& required(std::string_view key, Fn&& fn) {
    return add(key, true, FieldFn(std::forward<Fn>(fn)));
  }
  template <std::invocable<const Value&> Fn>
  RecordReader& optional(std::string_view key, Fn&& fn) {
    return add(key, false, FieldFn(std::forward<Fn>(fn)));
  }

  RecordReader& deny_unknown() {
    deny_unknown_ = true;
    return *this;
  }
  // Whether the array form is read (it is unless turned off).
  RecordReader& array_form(bool allowed) {
    array_form_ = allowed;
    return *this;
  }
  // The array form holds every field, optional ones included (null leaves
  // one out): a shorter array fails with "invalid length n, expected struct
  // <record> with <fields> elements" before any element is read.
  RecordReader& full_array() {
    full_array_ = true;
    return *this;
  }

  Result<void> finish();

 private:
  struct Field {
    std::string_view key;
    bool required;
    FieldFn read;
  };

  template <typename T>
  static FieldFn bind(T& out) {
    return [&out](const Value& v) -> Result<void> {
      auto decoded = decode<T>(v);
      if (!decoded) return std::unexpected(std::move(decoded).error());
      out = std::move(*decoded);
      return {};
    };
  }
  template <typename T, typename Check>
  static FieldFn bind(T& out, Check check) {
    return [&out, check = std::move(check)](const Value& v) -> Result<void> {
      auto decoded = decode<T>(v);
      if (!decoded) return std::unexpected(std::move(decoded).error());
      if (Result<void> accepted = check(std::as_const(*decoded)); !accepted) return accepted;
      out = std::move(*decoded);
      return {};
    };
  }
  RecordReader& add(std::string_view key, bool required, FieldFn read) {
    fields_.push_back({key, required, std::move(read)});
    return *this;
  }
  Result<void> finish_object();
  Result<void> finish_array();

  const Value& value_;
  std::string_view name_;
  std::vector<Field> fields_;
  bool deny_unknown_ = false;
  bool array_form_ = true;
  bool full_array_ = false;
};

// ---- writing ----

// Shortest text that reads back as the same number, always with a fraction or
// an exponent: -14.0, 0.1, 1e-7, 1.5e300. Non-finite values give "null".
std::string format_f64(double value);
std::string format_f32(float value);
// The double whose shortest text is that of `value` as a float, so that an f32
// stored in a JSON value is written as the float reads (0.1f as 0.1).
double f32_value(float value);

// Appends `raw` as a JSON string, as `write` writes one (text that is not
// UTF-8 is written as its lossy UTF-8 form): for a writer that lays out a
// large record itself instead of building the value first.
void append_string(std::string& out, std::string_view raw);

std::string write(const json& value);
std::string write(const ordered_json& value);
// Two spaces per level, one member or element per line, ": " after keys.
std::string write_pretty(const json& value);
std::string write_pretty(const ordered_json& value);

}  // namespace foundation::json
