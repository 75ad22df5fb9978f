#include <algorithm>
#include <charconv>
#include <cmath>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "foundation/json.hpp"
#include "foundation/text.hpp"
#include "json_syntax_error.hpp"

namespace foundation::json {
namespace {

constexpr std::size_t kMaxDepth = 128;

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Line and column for "bytes read so far": column counts the bytes read on
// the current line, so just after a line feed it is 0.
class LineIndex {
 public:
  explicit LineIndex(std::string_view text) {
    starts_.push_back(0);
    for (std::size_t i = 0; i < text.size(); ++i)
      if (text[i] == '\n') starts_.push_back(i + 1);
  }
  Position at(std::size_t offset) const {
    const auto it = std::upper_bound(starts_.begin(), starts_.end(), offset) - 1;
    return {static_cast<std::uint32_t>(it - starts_.begin() + 1), static_cast<std::uint32_t>(offset - *it)};
  }

 private:
  std::vector<std::size_t> starts_;
};

// Length of the JSON number at the start of `text`, or 0 when none starts there.
std::size_t number_length(std::string_view text) {
  std::size_t i = 0;
  const auto digits = [&] {
    const std::size_t from = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    return i - from;
  };
  if (i < text.size() && text[i] == '-') ++i;
  if (i < text.size() && text[i] == '0') {
    ++i;
  } else if (digits() == 0) {
    return 0;
  }
  if (i < text.size() && text[i] == '.') {
    ++i;
    if (digits() == 0) return 0;
  }
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    if (digits() == 0) return 0;
  }
  return i;
}

// Whether a number too large or too small for a double is too large, that is
// at least 1 in magnitude.
bool beyond_double_max(std::string_view number) {
  if (number.front() == '-') number.remove_prefix(1);
  const std::size_t e = std::min(number.find_first_of("eE"), number.size());
  const std::string_view mantissa = number.substr(0, e);
  const std::size_t point = std::min(mantissa.find('.'), mantissa.size());
  const std::size_t lead = mantissa.find_first_not_of("0.");  // zero is never out of range
  // The leading digit's power of ten before the exponent.
  const auto magnitude =
      lead < point ? static_cast<std::int64_t>(point - lead - 1) : -static_cast<std::int64_t>(lead - point);
  if (e == number.size()) return magnitude >= 0;
  std::string_view digits = number.substr(e + 1);
  if (digits.front() == '+') digits.remove_prefix(1);
  std::int64_t exponent = 0;
  if (std::from_chars(digits.data(), digits.data() + digits.size(), exponent).ec != std::errc{})
    return digits.front() != '-';
  return exponent >= -magnitude;
}

// Where the numbers beyond the double range stand, as [begin, end) offsets.
// Strings are stepped over; everything else is left to the parser, which
// tokenises the text the same way up to its first error.
using Spans = std::vector<std::pair<std::size_t, std::size_t>>;

Spans overflowing_numbers(std::string_view text) {
  Spans found;
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] == '"') {
      for (++i; i < text.size() && text[i] != '"'; ++i)
        if (text[i] == '\\') ++i;
      ++i;
      continue;
    }
    const std::size_t length = number_length(text.substr(i));
    if (length == 0) {
      ++i;
      continue;
    }
    const std::string_view number = text.substr(i, length);
    double value = 0.0;
    if (std::from_chars(number.data(), number.data() + length, value).ec == std::errc::result_out_of_range &&
        beyond_double_max(number))
      found.emplace_back(i, i + length);
    i += length;
  }
  return found;
}

// Walks the text for the parser and records how far it has read. A NUL byte
// is shown to the parser as another control character: the parser would take
// it for the end of the input, while it is an invalid byte anywhere in JSON.
class TrackingIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = char;

  TrackingIterator() = default;
  TrackingIterator(const char* p, const char** furthest) : p_(p), furthest_(furthest) {}

  char operator*() const { return *p_ == '\0' ? '\x01' : *p_; }
  TrackingIterator& operator++() {
    ++p_;
    if (p_ > *furthest_) *furthest_ = p_;
    return *this;
  }
  TrackingIterator operator++(int) {
    auto copy = *this;
    ++*this;
    return copy;
  }
  friend bool operator==(const TrackingIterator& a, const TrackingIterator& b) { return a.p_ == b.p_; }

 private:
  const char* p_ = nullptr;
  const char** furthest_ = nullptr;
};

// Builds the Value tree from the parser's events.
class TreeBuilder {
 public:
  // `infinities`: where the numbers end that read as an infinity of their sign.
  TreeBuilder(std::string_view text, std::vector<std::size_t> infinities)
      : text_(text), lines_(text), furthest_(text.data()), infinities_(std::move(infinities)) {}

  Result<Value> run() {
    const bool ok = nlohmann::json::sax_parse(TrackingIterator(text_.data(), &furthest_),
                                              TrackingIterator(text_.data() + text_.size(), &furthest_), this);
    if (error_) return std::unexpected(std::move(*error_));
    if (!ok || !root_) return std::unexpected(Error(Error::Category::Syntax, "expected value", lines_.at(0)));
    return std::move(*root_);
  }

  // ---- parser events ----
  bool null() { return scalar(Value(nullptr), consumed()); }
  bool boolean(bool v) { return scalar(Value(v), consumed()); }
  bool number_unsigned(std::uint64_t v) { return scalar(Value(v), number_end()); }
  // "-0" is the only integer the parser gives as signed zero; it reads as a float.
  bool number_integer(std::int64_t v) { return scalar(v == 0 ? Value(-0.0) : Value(v), number_end()); }
  bool number_float(double v, const std::string&) {
    const std::size_t end = number_end();
    if (next_infinity_ < infinities_.size() && infinities_[next_infinity_] == end) {
      v = std::copysign(std::numeric_limits<double>::infinity(), v);
      ++next_infinity_;
    }
    return scalar(Value(v), end);
  }
  bool string(std::string& v) { return scalar(Value(std::move(v)), consumed()); }
  bool binary(nlohmann::json::binary_t&) { return false; }

  bool start_object(std::size_t) { return open(true); }
  bool start_array(std::size_t) { return open(false); }
  bool key(std::string& k) {
    Frame& frame = top();
    frame.key = std::move(k);
    frame.key_pending = true;
    resume_ = consumed();
    frame.key_end = lines_.at(resume_);
    return true;
  }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  // The parser's own report is not read: the reader knows where it stood and
  // reads the refused token from the text.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
    if (root_ && depth_ == 0) {
      std::size_t p = resume_;
      while (p < text_.size() && is_json_space(text_[p])) ++p;
      fail(Error::Category::Syntax, "trailing characters", p + 1);
    } else {
      const auto stop = detail::syntax_stop(text_, resume_, expecting());
      fail(stop.category, stop.message, stop.offset);
    }
    return false;
  }

 private:
  struct Frame {
    bool object = false;
    Position start;
    Value::Array items;
    Value::Object members;
    std::string key;
    Position key_end;
    bool key_pending = false;  // `key` awaits its value
  };

  std::size_t consumed() const { return static_cast<std::size_t>(furthest_ - text_.data()); }

  Frame& top() { return frames_[depth_ - 1]; }

  // Where the number the parser just gave ends. It starts after the last
  // token it gave, past white space and the separator between them. (The
  // parser reads a byte past a number, which may be the text's last byte.)
  std::size_t number_end() const {
    std::size_t at = resume_ == 0 && text_.starts_with("\xEF\xBB\xBF") ? 3 : resume_;  // the parser skips a BOM
    while (at < text_.size() && (is_json_space(text_[at]) || text_[at] == ',' || text_[at] == ':')) ++at;
    return at + number_length(text_.substr(at));
  }

  bool scalar(Value value, std::size_t end) {
    const Position p = lines_.at(end);
    value.set_span(p, p);
    attach(std::move(value), end);
    return true;
  }

  bool open(bool object) {
    const std::size_t read = consumed();
    if (depth_ >= kMaxDepth) {
      error_.emplace(Error::Category::Syntax, "recursion limit exceeded", lines_.at(read));
      return false;
    }
    if (depth_ == frames_.size()) frames_.emplace_back();
    Frame& frame = frames_[depth_++];
    frame.object = object;
    frame.start = lines_.at(read - 1);
    frame.key_pending = false;
    resume_ = read;
    return true;
  }

  // The frame's items move into a container of their exact size; the frame
  // keeps its storage for the next container at its depth, so a large file's
  // thousands of records do not each grow their own.
  bool close() {
    Frame& frame = top();
    Value value;
    if (frame.object) {
      value = Value(
          Value::Object(std::make_move_iterator(frame.members.begin()), std::make_move_iterator(frame.members.end())));
      frame.members.clear();
    } else {
      value =
          Value(Value::Array(std::make_move_iterator(frame.items.begin()), std::make_move_iterator(frame.items.end())));
      frame.items.clear();
    }
    value.set_span(frame.start, lines_.at(consumed()));
    --depth_;
    attach(std::move(value), consumed());
    return true;
  }

  void attach(Value value, std::size_t end) {
    resume_ = end;
    if (depth_ == 0) {
      root_ = std::move(value);
      return;
    }
    Frame& frame = top();
    if (frame.object) {
      frame.key_pending = false;
      frame.members.push_back(Member{std::move(frame.key), std::move(value), frame.key_end});
    } else {
      frame.items.push_back(std::move(value));
    }
  }

  void fail(Error::Category category, std::string_view message, std::size_t offset) {
    error_.emplace(category, std::string(message), lines_.at(std::min(offset, text_.size())));
  }

  detail::Expecting expecting() const {
    using E = detail::Expecting;
    if (depth_ == 0) return E::Value;
    const Frame& frame = frames_[depth_ - 1];
    if (!frame.object) return frame.items.empty() ? E::ValueOrEnd : E::ArrayNext;
    if (frame.key_pending) return E::Colon;
    return frame.members.empty() ? E::FirstKey : E::ObjectNext;
  }

  std::string_view text_;
  LineIndex lines_;
  const char* furthest_;
  std::vector<Frame> frames_;  // the open containers are the first depth_
  std::size_t depth_ = 0;
  std::optional<Value> root_;
  std::size_t resume_ = 0;  // the end of the last value, key or bracket the parser gave
  std::optional<Error> error_;
  std::vector<std::size_t> infinities_;
  std::size_t next_infinity_ = 0;
};

// Rust-like debug quoting of a string for error texts.
std::string quote(std::string_view raw) {
  const std::string text = text::is_valid_utf8(raw) ? std::string(raw) : text::to_utf8_lossy(raw);
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '\0':
        out += "\\0";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '"':
        out += "\\\"";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      default:
        break;
    }
    if (c < 0x20 || c == 0x7F) {
      fmt::format_to(std::back_inserter(out), "\\u{{{:x}}}", c);
    } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      fmt::format_to(std::back_inserter(out), "\\u{{{:x}}}", static_cast<unsigned char>(text[i + 1]));
      ++i;
    } else {
      out += static_cast<char>(c);
    }
  }
  out += '"';
  return out;
}

// "expected one of `a`, `b`", "expected `a`", or `none` for an empty list.
std::string expected_names(std::span<const std::string_view> names, std::string_view none) {
  if (names.empty()) return std::string(none);
  if (names.size() == 1) return fmt::format("expected `{}`", names[0]);
  std::string out = "expected one of ";
  for (std::size_t i = 0; i < names.size(); ++i)
    fmt::format_to(std::back_inserter(out), "{}`{}`", i ? ", " : "", names[i]);
  return out;
}

std::string float_text(double v) {
  if (std::isfinite(v)) return format_f64(v);
  return std::isnan(v) ? "NaN" : v > 0 ? "inf" : "-inf";
}

Position error_position(const Value& value) {
  const auto kind = value.kind();
  return kind == Value::Kind::Array || kind == Value::Kind::Object ? value.start() : value.end();
}

}  // namespace

std::string Error::to_string() const {
  if (!position_.known()) return message_;
  return fmt::format("{} at line {} column {}", message_, position_.line, position_.column);
}

double Value::as_double() const {
  switch (kind()) {
    case Kind::Unsigned:
      return static_cast<double>(as_unsigned());
    case Kind::Signed:
      return static_cast<double>(as_signed());
    default:
      return as_float();
  }
}

const Value* Value::find(std::string_view key) const {
  if (kind() != Kind::Object) return nullptr;
  for (const Member& m : members())
    if (m.key == key) return &m.value;
  return nullptr;
}

std::string Value::describe() const {
  switch (kind()) {
    case Kind::Null:
      return "null";
    case Kind::Bool:
      return fmt::format("boolean `{}`", as_bool());
    case Kind::Unsigned:
      return fmt::format("integer `{}`", as_unsigned());
    case Kind::Signed:
      return fmt::format("integer `{}`", as_signed());
    case Kind::Float:
      return fmt::format("floating point `{}`", float_text(as_float()));
    case Kind::String:
      return "string " + quote(as_string());
    case Kind::Array:
      return "sequence";
    case Kind::Object:
      return "map";
  }
  return "null";
}

Result<Value> parse(std::string_view text, ParseOptions options) {
  constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
  if (options.skip_byte_order_mark && text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
  if (text.starts_with(kByteOrderMark))
    return std::unexpected(Error(Error::Category::Syntax, "expected value", {1, 1}));
  const auto overflowing = options.overflow_to_infinity ? overflowing_numbers(text) : Spans{};
  if (overflowing.empty()) return TreeBuilder(text, {}).run();
  // The parser refuses such numbers: each is shown to it as a zero of the same
  // length and sign ("-0e000"), so positions hold, and read back as an infinity.
  std::string shown(text);
  std::vector<std::size_t> ends;
  for (const auto& [begin, end] : overflowing) {
    const std::size_t zero = shown[begin] == '-' ? begin + 1 : begin;  // at least "1e309" follows
    shown.replace(zero, end - zero, "0e" + std::string(end - zero - 2, '0'));
    ends.push_back(end);
  }
  return TreeBuilder(shown, std::move(ends)).run();
}

Result<ordered_json> parse_ordered(std::string_view text) {
  auto value = parse(text);
  if (!value) return std::unexpected(std::move(value).error());
  return to_ordered_json(*value);
}

Error missing_field(std::string_view field) { return Error::custom(fmt::format("missing field `{}`", field)); }

Error duplicate_field(std::string_view field) { return Error::custom(fmt::format("duplicate field `{}`", field)); }

Error unknown_field(std::string_view field, std::span<const std::string_view> expected) {
  return Error::custom(fmt::format("unknown field `{}`, {}", field, expected_names(expected, "there are no fields")));
}

Error unknown_variant(std::string_view variant, std::span<const std::string_view> expected) {
  return Error::custom(
      fmt::format("unknown variant `{}`, {}", variant, expected_names(expected, "there are no variants")));
}

Error invalid_type(const Value& found, std::string_view expected) {
  return Error(Error::Category::Data, fmt::format("invalid type: {}, expected {}", found.describe(), expected),
               error_position(found));
}

Error invalid_value(const Value& found, std::string_view expected) {
  return Error(Error::Category::Data, fmt::format("invalid value: {}, expected {}", found.describe(), expected),
               error_position(found));
}

Error invalid_length(std::size_t length, std::string_view expected) {
  return Error::custom(fmt::format("invalid length {}, expected {}", length, expected));
}

Result<bool> Decode<bool>::decode(const Value& value) {
  if (value.kind() != Value::Kind::Bool) return std::unexpected(invalid_type(value, "a boolean"));
  return value.as_bool();
}

Result<ordered_json> Decode<ordered_json>::decode(const Value& value) { return to_ordered_json(value); }

Result<std::string> Decode<std::string>::decode(const Value& value) {
  if (value.kind() != Value::Kind::String) return std::unexpected(invalid_type(value, "a string"));
  return value.as_string();
}

namespace detail {

Result<std::string_view> variant_spelling(const Value& value) {
  switch (value.kind()) {
    case Value::Kind::String:
      return std::string_view(value.as_string());
    case Value::Kind::Object: {
      const auto& members = value.members();
      if (members.size() != 1)
        return std::unexpected(
            Error(Error::Category::Data, "invalid value: map, expected map with a single key", value.start()));
      if (!members[0].value.is_null()) return std::unexpected(invalid_type(members[0].value, "unit"));
      return std::string_view(members[0].key);
    }
    default:
      return std::unexpected(invalid_type(value, "string or map"));
  }
}

Position variant_position(const Value& value) {
  return value.kind() == Value::Kind::Object ? value.members()[0].key_end : value.end();
}

}  // namespace detail

Result<void> RecordReader::finish() {
  switch (value_.kind()) {
    case Value::Kind::Object:
      return finish_object();
    case Value::Kind::Array:
      if (array_form_) return finish_array();
      [[fallthrough]];
    default:
      return std::unexpected(invalid_type(value_, fmt::format("struct {}", name_)));
  }
}

Result<void> RecordReader::finish_object() {
  std::vector<bool> seen(fields_.size(), false);
  for (const Member& member : value_.members()) {
    const auto field =
        std::find_if(fields_.begin(), fields_.end(), [&](const Field& f) { return f.key == member.key; });
    if (field == fields_.end()) {
      if (!deny_unknown_) continue;
      std::vector<std::string_view> keys;
      for (const Field& f : fields_) keys.push_back(f.key);
      return std::unexpected(unknown_field(member.key, keys).at(member.key_end));
    }
    const auto index = static_cast<std::size_t>(field - fields_.begin());
    if (seen[index]) return std::unexpected(duplicate_field(field->key).at(member.key_end));
    seen[index] = true;
    if (auto read = field->read(member.value); !read)
      return std::unexpected(std::move(read.error().at(member.value.end())));
  }
  for (std::size_t i = 0; i < fields_.size(); ++i)
    if (fields_[i].required && !seen[i]) return std::unexpected(missing_field(fields_[i].key).at(value_.end()));
  return {};
}

Result<void> RecordReader::finish_array() {
  const auto& items = value_.items();
  const auto too_short = [&] {
    const auto expected =
        fmt::format("struct {} with {} element{}", name_, fields_.size(), fields_.size() == 1 ? "" : "s");
    return std::unexpected(invalid_length(items.size(), expected).at(value_.end()));
  };
  if (full_array_ && items.size() < fields_.size()) return too_short();
  if (items.size() > fields_.size())
    return std::unexpected(invalid_length(items.size(), "fewer elements in array").at(value_.end()));
  for (std::size_t i = 0; i < items.size(); ++i)
    if (auto read = fields_[i].read(items[i]); !read)
      return std::unexpected(std::move(read.error().at(items[i].end())));
  for (std::size_t i = items.size(); i < fields_.size(); ++i)
    if (fields_[i].required) return too_short();
  return {};
}

}  // namespace foundation::json
