#include "json_syntax_error.hpp"

namespace foundation::json::detail {
namespace {

using Category = Error::Category;

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(int c) { return c >= '0' && c <= '9'; }
bool within(unsigned value, unsigned low, unsigned high) { return value >= low && value <= high; }

// One token as the parser reads it. `end` is where its reading stopped: past
// the token's last byte, past the byte that broke it, or at the text's end.
struct Token {
  enum class Kind { End, String, Number, Literal, Other };
  enum class Fault {
    None,
    Eof,        // the text ends inside it
    Malformed,  // a number or literal broken by a byte
    Control,    // a string's raw control character (a NUL byte included)
    Unicode,    // a string's ill-formed UTF-8
    Surrogate,  // a string's unpaired surrogate escape
    Escape,     // a string's unknown escape or short \u
  };
  Kind kind = Kind::End;
  Fault fault = Fault::None;
  std::size_t end = 0;
  char first = '\0';
};

// Reads tokens from an offset as the parser does: white space is skipped,
// and a token ends where the parser's lexer stops reading it.
class TokenReader {
 public:
  TokenReader(std::string_view text, std::size_t at) : text_(text), at_(at) {}

  // A byte order mark opens the text, or the bytes that broke one.
  Token byte_order_mark() {
    for (const unsigned char expected : {0xEFu, 0xBBu, 0xBFu}) {
      unsigned char c = 0;
      if (!get(c)) return stop(Token::Kind::Other, Token::Fault::Eof);
      if (c != expected) return stop(Token::Kind::Other, Token::Fault::Malformed);
    }
    return stop(Token::Kind::Other, Token::Fault::None);
  }

  Token next() {
    while (at_ < text_.size() && is_json_space(text_[at_])) ++at_;
    if (at_ == text_.size()) return stop(Token::Kind::End, Token::Fault::None);
    const char c = text_[at_];
    if (c == '"') {
      ++at_;
      return string();
    }
    if (c == '-' || is_digit(c)) return number();
    if (c == 't') return literal("true");
    if (c == 'f') return literal("false");
    if (c == 'n') return literal("null");
    ++at_;
    Token token = stop(Token::Kind::Other, Token::Fault::None);
    token.first = c;
    return token;
  }

 private:
  bool get(unsigned char& c) {
    if (at_ == text_.size()) return false;
    c = static_cast<unsigned char>(text_[at_++]);
    return true;
  }
  int peek() const { return at_ < text_.size() ? static_cast<unsigned char>(text_[at_]) : -1; }

  Token stop(Token::Kind kind, Token::Fault fault) const { return Token{kind, fault, at_, '\0'}; }

  // After the opening quote.
  Token string() {
    using F = Token::Fault;
    for (;;) {
      unsigned char c = 0;
      if (!get(c)) return stop(Token::Kind::String, F::Eof);
      if (c == '"') return stop(Token::Kind::String, F::None);
      if (c < 0x20) return stop(Token::Kind::String, F::Control);
      if (c == '\\') {
        if (const F fault = escape(); fault != F::None) return stop(Token::Kind::String, fault);
      } else if (c >= 0x80 && !utf8_tail(c)) {
        // Ill-formed, even where the text ends inside the sequence.
        return stop(Token::Kind::String, F::Unicode);
      }
    }
  }

  // The continuation bytes of a sequence led by `lead`, in the ranges of
  // well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
  bool utf8_tail(unsigned char lead) {
    int count = 0;
    unsigned low = 0x80;
    unsigned high = 0xBF;
    if (within(lead, 0xC2, 0xDF)) {
      count = 1;
    } else if (lead == 0xE0) {
      count = 2;
      low = 0xA0;
    } else if (within(lead, 0xE1, 0xEC) || within(lead, 0xEE, 0xEF)) {
      count = 2;
    } else if (lead == 0xED) {
      count = 2;
      high = 0x9F;
    } else if (lead == 0xF0) {
      count = 3;
      low = 0x90;
    } else if (within(lead, 0xF1, 0xF3)) {
      count = 3;
    } else if (lead == 0xF4) {
      count = 3;
      high = 0x8F;
    } else {
      return false;
    }
    for (int i = 0; i < count; ++i) {
      unsigned char c = 0;
      if (!get(c) || !within(c, low, high)) return false;
      low = 0x80;
      high = 0xBF;
    }
    return true;
  }

  // After a backslash. A leading surrogate must be followed at once by a
  // trailing one's \u escape.
  Token::Fault escape() {
    using F = Token::Fault;
    unsigned char c = 0;
    if (!get(c)) return F::Eof;
    if (c != 'u')
      return std::string_view("\"\\/bfnrt").find(static_cast<char>(c)) == std::string_view::npos ? F::Escape : F::None;
    const long lead = hex4();
    if (lead < 0) return lead == kEnd ? F::Eof : F::Escape;
    if (within(static_cast<unsigned>(lead), 0xDC00, 0xDFFF)) return F::Surrogate;
    if (!within(static_cast<unsigned>(lead), 0xD800, 0xDBFF)) return F::None;
    for (const unsigned char expected : {'\\', 'u'}) {
      if (!get(c)) return F::Eof;
      if (c != expected) return F::Surrogate;
    }
    const long trail = hex4();
    if (trail < 0) return trail == kEnd ? F::Eof : F::Escape;
    return within(static_cast<unsigned>(trail), 0xDC00, 0xDFFF) ? F::None : F::Surrogate;
  }

  static constexpr long kEnd = -2;

  // Four hex digits; -1 at a byte that is none, kEnd at the text's end.
  long hex4() {
    long value = 0;
    for (int i = 0; i < 4; ++i) {
      unsigned char c = 0;
      if (!get(c)) return kEnd;
      const int digit = is_digit(c) ? c - '0' : within(c | 0x20, 'a', 'f') ? (c | 0x20) - 'a' + 10 : -1;
      if (digit < 0) return -1;
      value = value * 16 + digit;
    }
    return value;
  }

  // A number ends before the first byte that cannot continue it; a byte that
  // cannot follow a sign, a point or an exponent breaks it.
  Token number() {
    const auto broken = [this] {
      if (at_ == text_.size()) return stop(Token::Kind::Number, Token::Fault::Eof);
      ++at_;
      return stop(Token::Kind::Number, Token::Fault::Malformed);
    };
    const auto digits = [this] {
      while (is_digit(peek())) ++at_;
    };
    if (peek() == '-') ++at_;
    if (peek() == '0') {
      ++at_;
    } else if (is_digit(peek())) {
      digits();
    } else {
      return broken();
    }
    if (peek() == '.') {
      ++at_;
      if (!is_digit(peek())) return broken();
      digits();
    }
    if (peek() == 'e' || peek() == 'E') {
      ++at_;
      if (peek() == '+' || peek() == '-') ++at_;
      if (!is_digit(peek())) return broken();
      digits();
    }
    return stop(Token::Kind::Number, Token::Fault::None);
  }

  Token literal(std::string_view word) {
    for (const char expected : word) {
      unsigned char c = 0;
      if (!get(c)) return stop(Token::Kind::Literal, Token::Fault::Eof);
      if (c != static_cast<unsigned char>(expected)) return stop(Token::Kind::Literal, Token::Fault::Malformed);
    }
    return stop(Token::Kind::Literal, Token::Fault::None);
  }

  std::string_view text_;
  std::size_t at_;
};

SyntaxStop string_stop(const Token& token) {
  using F = Token::Fault;
  switch (token.fault) {
    case F::Eof:
      return {Category::Eof, "EOF while parsing a string", token.end};
    case F::Control:
      return {Category::Syntax, "control character (\\u0000-\\u001F) found while parsing a string", token.end};
    case F::Unicode:
      return {Category::Syntax, "invalid unicode code point", token.end};
    case F::Surrogate:
      return {Category::Syntax, "lone leading surrogate in hex escape", token.end};
    default:
      return {Category::Syntax, "invalid escape", token.end};
  }
}

}  // namespace

SyntaxStop syntax_stop(std::string_view text, std::size_t resume, Expecting expecting) {
  const auto syntax = [](std::string_view message, const Token& token) {
    return SyntaxStop{Category::Syntax, message, token.end};
  };
  const auto eof = [](std::string_view message, const Token& token) {
    return SyntaxStop{Category::Eof, message, token.end};
  };
  TokenReader reader(text, resume);
  if (resume == 0 && text.starts_with('\xEF')) {
    // The parser skips a byte order mark that opens the text.
    const Token mark = reader.byte_order_mark();
    if (mark.fault == Token::Fault::Eof) return eof("EOF while parsing a value", mark);
    if (mark.fault == Token::Fault::Malformed) return syntax("expected value", mark);
  }
  Token token = reader.next();
  // The separator the parser took before the token it refused.
  if (token.kind == Token::Kind::Other) {
    const char c = token.first;
    const Expecting after = expecting == Expecting::Colon && c == ':'        ? Expecting::Value
                            : expecting == Expecting::ArrayNext && c == ','  ? Expecting::ArrayValue
                            : expecting == Expecting::ObjectNext && c == ',' ? Expecting::Key
                                                                             : expecting;
    if (after != expecting) {
      expecting = after;
      token = reader.next();
    }
  }
  if (token.kind == Token::Kind::String && token.fault != Token::Fault::None) return string_stop(token);

  const bool at_end = token.kind == Token::Kind::End || token.fault == Token::Fault::Eof;
  const bool closing_brace = token.kind == Token::Kind::Other && token.first == '}';
  const bool closing_bracket = token.kind == Token::Kind::Other && token.first == ']';
  switch (expecting) {
    case Expecting::FirstKey:
      return at_end ? eof("EOF while parsing an object", token) : syntax("key must be a string", token);
    case Expecting::Key:
      if (at_end) return eof("EOF while parsing a value", token);
      return syntax(closing_brace ? "trailing comma" : "key must be a string", token);
    case Expecting::Colon:
      return at_end ? eof("EOF while parsing an object", token) : syntax("expected `:`", token);
    case Expecting::ObjectNext:
      return at_end ? eof("EOF while parsing an object", token) : syntax("expected `,` or `}`", token);
    case Expecting::ArrayNext:
      return at_end ? eof("EOF while parsing a list", token) : syntax("expected `,` or `]`", token);
    case Expecting::Value:
    case Expecting::ValueOrEnd:
    case Expecting::ArrayValue:
      break;
  }
  if (at_end) {
    const bool list_opened = expecting == Expecting::ValueOrEnd && token.kind == Token::Kind::End;
    return eof(list_opened ? "EOF while parsing a list" : "EOF while parsing a value", token);
  }
  if (expecting == Expecting::ArrayValue && closing_bracket) return syntax("trailing comma", token);
  if (token.kind == Token::Kind::Number) {
    // A well-formed number is refused only for its size.
    return syntax(token.fault == Token::Fault::Malformed ? "invalid number" : "number out of range", token);
  }
  if (token.kind == Token::Kind::Literal) return syntax("expected ident", token);
  return syntax("expected value", token);
}

}  // namespace foundation::json::detail
