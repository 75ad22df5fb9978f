/*
 * Turns JSON text into a Value tree by recursive descent, and checks unsigned integers taken from
 * that tree. One cursor, pos_, moves forward through the text: run() reads a value at depth 0,
 * arrays and objects re-enter parse_value one level deeper, and whatever follows the top value
 * must be whitespace. A failure returns at once through std::expected, carrying the cursor's byte
 * offset, so no partial tree gets out. Numbers stay as source text in the tree; read_unsigned
 * converts them later, against a limit its caller chooses.
 */
#include "strict_json.hpp"

#include <charconv>

#include <fmt/format.h>

namespace jelt_core_device::strict_json {

namespace {

// Bounds the recursion, and so the stack, for deeply nested input. The top value has depth 0 and a
// value at depth 128 is still read, so 129 nested `[` pass if the innermost array is empty, while
// any element inside it fails.
constexpr std::size_t kMaxDepth = 128;

class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  std::expected<Value, std::string> run() {
    skip_whitespace();
    auto value = parse_value(0);
    if (!value) return value;
    skip_whitespace();
    if (pos_ != text_.size()) return fail("trailing characters");
    return value;
  }

 private:
  // The offset is where the cursor stands when the failure is noticed, which can be just past the
  // offending byte: parse_hex4 and the escape switch advance before they judge a character.
  std::unexpected<std::string> fail(std::string_view what) const {
    return std::unexpected(fmt::format("{} at byte {}", what, pos_));
  }

  void skip_whitespace() {
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
      ++pos_;
    }
  }

  // Moves the cursor only on a full match. Near the end substr returns a shorter view, which
  // simply compares unequal; pos_ must not exceed text_.size(), or substr would throw.
  bool consume(std::string_view word) {
    if (text_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }

  // Expects whitespace to be skipped already and dispatches on the first byte. Literals are
  // matched by prefix, so in `nullx` the null is accepted here and the `x` is refused by whoever
  // reads next, either run() or the enclosing container.
  std::expected<Value, std::string> parse_value(std::size_t depth) {
    if (depth > kMaxDepth) return fail("recursion limit exceeded");
    if (pos_ >= text_.size()) return fail("EOF while parsing a value");
    Value value;
    const char c = text_[pos_];
    if (c == '{') return parse_object(depth);
    if (c == '[') return parse_array(depth);
    if (c == '"') {
      auto s = parse_string();
      if (!s) return std::unexpected(s.error());
      value.kind = Value::Kind::String;
      value.text = std::move(*s);
      return value;
    }
    // A default Value already has Kind::Null, so there is nothing to set.
    if (consume("null")) return value;
    if (consume("true")) {
      value.kind = Value::Kind::Bool;
      value.boolean = true;
      return value;
    }
    if (consume("false")) {
      value.kind = Value::Kind::Bool;
      return value;
    }
    if (c == '-' || (c >= '0' && c <= '9')) return parse_number();
    return fail("expected value");
  }

  // Checks the JSON number grammar without converting, so a large integer keeps every digit
  // instead of being rounded through a double. The caller guarantees a `-` or a digit at the
  // cursor.
  std::expected<Value, std::string> parse_number() {
    const std::size_t start = pos_;
    auto digit = [&] { return pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9'; };
    if (text_[pos_] == '-') ++pos_;
    if (!digit()) return fail("invalid number");
    if (text_[pos_] == '0') {
      ++pos_;
      // A leading zero must stand alone: `0`, `-0` and `0.5` pass, but `01` fails at byte 1.
      if (digit()) return fail("invalid number");
    } else {
      while (digit()) ++pos_;
    }
    // Records the spelling, not the value: `1.0` and `1e2` are whole numbers but still count as
    // non-integers, and read_unsigned refuses them.
    bool integer = true;
    if (pos_ < text_.size() && text_[pos_] == '.') {
      integer = false;
      ++pos_;
      if (!digit()) return fail("invalid number");
      while (digit()) ++pos_;
    }
    if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
      integer = false;
      ++pos_;
      if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
      if (!digit()) return fail("invalid number");
      while (digit()) ++pos_;
    }
    Value value;
    value.kind = Value::Kind::Number;
    value.integer = integer;
    value.text = std::string(text_.substr(start, pos_ - start));
    return value;
  }

  std::expected<std::uint32_t, std::string> parse_hex4() {
    // The subtraction cannot wrap because pos_ never passes the end of the text.
    if (text_.size() - pos_ < 4) return fail("EOF while parsing a string");
    std::uint32_t code = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = text_[pos_++];
      code <<= 4;
      if (c >= '0' && c <= '9') code |= c - '0';
      else if (c >= 'a' && c <= 'f') code |= c - 'a' + 10;
      else if (c >= 'A' && c <= 'F') code |= c - 'A' + 10;
      else return fail("invalid escape");
    }
    return code;
  }

  static void append_utf8(std::string& out, std::uint32_t code) {
    if (code < 0x80) {
      out += static_cast<char>(code);
    } else if (code < 0x800) {
      out += static_cast<char>(0xC0 | (code >> 6));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      out += static_cast<char>(0xE0 | (code >> 12));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (code >> 18));
      out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    }
  }

  // Length of the valid UTF-8 sequence at pos_, or 0.
  std::size_t utf8_sequence_length() const {
    const auto b = [&](std::size_t i) { return static_cast<unsigned char>(text_[pos_ + i]); };
    const std::size_t left = text_.size() - pos_;
    const unsigned char c = b(0);
    // Includes the bounds check, so it has to come before any direct look at b(i) in the
    // conditions below.
    auto cont = [&](std::size_t i) { return i < left && (b(i) & 0xC0) == 0x80; };
    // C0 and C1 are left out because they could only start overlong forms of ASCII. The narrower
    // second-byte ranges below do similar work: E0 and F0 exclude overlong forms, ED excludes the
    // surrogates D800 to DFFF, and F4 stops at 10FFFF.
    if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
    if (c == 0xE0) return cont(1) && b(1) >= 0xA0 && cont(2) ? 3 : 0;
    if (c == 0xED) return cont(1) && b(1) < 0xA0 && cont(2) ? 3 : 0;
    if (c >= 0xE1 && c <= 0xEF) return cont(1) && cont(2) ? 3 : 0;
    if (c == 0xF0) return cont(1) && b(1) >= 0x90 && cont(2) && cont(3) ? 4 : 0;
    if (c >= 0xF1 && c <= 0xF3) return cont(1) && cont(2) && cont(3) ? 4 : 0;
    if (c == 0xF4) return cont(1) && b(1) < 0x90 && cont(2) && cont(3) ? 4 : 0;
    return 0;
  }

  // Called with the cursor on the opening quote and leaves it after the closing one. Returns the
  // decoded contents, so escapes are already resolved in values and in object keys.
  std::expected<std::string, std::string> parse_string() {
    ++pos_;  // opening quote
    std::string out;
    for (;;) {
      if (pos_ >= text_.size()) return fail("EOF while parsing a string");
      // Unsigned, because where char is signed a byte above 0x7F would be negative and be taken
      // for a control character below.
      const unsigned char c = static_cast<unsigned char>(text_[pos_]);
      if (c == '"') {
        ++pos_;
        return out;
      }
      if (c < 0x20) return fail("control character while parsing a string");
      if (c == '\\') {
        ++pos_;
        if (pos_ >= text_.size()) return fail("EOF while parsing a string");
        const char e = text_[pos_++];
        switch (e) {
          case '"': out += '"'; break;
          case '\\': out += '\\'; break;
          case '/': out += '/'; break;
          case 'b': out += '\b'; break;
          case 'f': out += '\f'; break;
          case 'n': out += '\n'; break;
          case 'r': out += '\r'; break;
          case 't': out += '\t'; break;
          case 'u': {
            auto code = parse_hex4();
            if (!code) return std::unexpected(code.error());
            std::uint32_t cp = *code;
            if (cp >= 0xD800 && cp <= 0xDBFF) {
              if (!consume("\\u")) return fail("lone leading surrogate in hex escape");
              auto low = parse_hex4();
              if (!low) return std::unexpected(low.error());
              if (*low < 0xDC00 || *low > 0xDFFF) return fail("lone leading surrogate in hex escape");
              // Each half of the pair carries ten bits. D83D followed by DE00 gives 0x10000 +
              // (0x3D << 10) + 0x200 = 0x1F600.
              cp = 0x10000 + ((cp - 0xD800) << 10) + (*low - 0xDC00);
            } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
              return fail("lone trailing surrogate in hex escape");
            }
            append_utf8(out, cp);
            break;
          }
          default:
            return fail("invalid escape");
        }
        continue;
      }
      if (c < 0x80) {
        out += static_cast<char>(c);
        ++pos_;
        continue;
      }
      const std::size_t length = utf8_sequence_length();
      if (length == 0) return fail("invalid unicode code point");
      out.append(text_.substr(pos_, length));
      pos_ += length;
    }
  }

  std::expected<Value, std::string> parse_array(std::size_t depth) {
    ++pos_;
    Value value;
    value.kind = Value::Kind::Array;
    skip_whitespace();
    if (consume("]")) return value;
    for (;;) {
      skip_whitespace();
      auto item = parse_value(depth + 1);
      if (!item) return item;
      value.items.push_back(std::move(*item));
      skip_whitespace();
      // After a comma the loop needs another value, so `[1,]` fails with "expected value" at the
      // bracket.
      if (consume(",")) continue;
      if (consume("]")) return value;
      return fail("expected `,` or `]`");
    }
  }

  std::expected<Value, std::string> parse_object(std::size_t depth) {
    ++pos_;
    Value value;
    value.kind = Value::Kind::Object;
    skip_whitespace();
    if (consume("}")) return value;
    for (;;) {
      skip_whitespace();
      // Also refuses a trailing comma, since `}` is not a quote.
      if (pos_ >= text_.size() || text_[pos_] != '"') return fail("key must be a string");
      auto key = parse_string();
      if (!key) return std::unexpected(key.error());
      skip_whitespace();
      if (!consume(":")) return fail("expected `:`");
      skip_whitespace();
      auto item = parse_value(depth + 1);
      if (!item) return item;
      // Appended without looking for an equal key, so duplicates survive in source order for the
      // caller to judge.
      value.members.emplace_back(std::move(*key), std::move(*item));
      skip_whitespace();
      if (consume(",")) continue;
      if (consume("}")) return value;
      return fail("expected `,` or `}`");
    }
  }

  // Borrowed: the text must outlive the parser, but not the result, whose strings are copies.
  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace

std::string Value::describe() const {
  switch (kind) {
    case Kind::Null: return "null";
    case Kind::Bool: return fmt::format("boolean `{}`", boolean);
    case Kind::Number: return fmt::format("{} `{}`", integer ? "integer" : "floating point", text);
    case Kind::String: return fmt::format("string \"{}\"", text);
    case Kind::Array: return "sequence";
    case Kind::Object: return "map";
  }
  return "value";
}

std::expected<Value, std::string> parse(std::string_view text) { return Parser(text).run(); }

std::expected<std::uint64_t, std::string> read_unsigned(const Value& value, std::uint64_t max,
                                                        std::string_view expected_name) {
  if (value.kind != Value::Kind::Number || !value.integer) {
    return std::unexpected(fmt::format("invalid type: {}, expected {}", value.describe(), expected_name));
  }
  std::string_view digits = value.text;
  // Answered before the sign check, which would otherwise refuse it; negative zero is thus
  // accepted for any max.
  if (digits == "-0") return 0;
  if (!digits.empty() && digits.front() == '-') {
    return std::unexpected(fmt::format("invalid value: integer `{}`, expected {}", digits, expected_name));
  }
  std::uint64_t number = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  // from_chars reports overflow through ec, for example for 18446744073709551616, one more than 64
  // bits hold. The end check demands that the whole text was used, and max then narrows the range
  // further.
  if (ec != std::errc{} || end != digits.data() + digits.size() || number > max) {
    return std::unexpected(fmt::format("invalid value: integer `{}`, expected {}", digits, expected_name));
  }
  return number;
}

}  // namespace jelt_core_device::strict_json
