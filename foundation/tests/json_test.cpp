/*
 * Pins the JSON layer's behaviour down to the exact error text. Input goes through parse into a
 * Value that remembers where it stood in the text, or through parse_ordered into an ordered_json;
 * read and RecordReader turn a Value into C++ types, while write and write_pretty turn nlohmann
 * values back into text. Most tests are tables whose outcomes are flattened to a string, with "ok"
 * for success. Whole messages are compared, so a reworded message or a position taken at another
 * token fails here. Columns count the bytes read on the current line.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "foundation/json.hpp"

namespace foundation::json {
namespace {

// to_string() adds " at line … column …" when the error has a position, so comparisons made
// through this helper check the place as well as the wording.
std::string error_text(const Result<Value>& result) { return result ? "ok" : result.error().to_string(); }

// Takes message(), which has no position, so the expected texts that use it stay free of line and
// column. Each instance has the same signature whatever T is, which lets a table hold them as
// plain function pointers.
template <typename T>
std::string decode_error(std::string_view text) {
  auto result = read<T>(text);
  return result ? "ok" : result.error().message();
}

TEST(JsonParse, KeepsMembersInDocumentOrderWithPositions) {
  auto value = parse("{\"b\": [1, -2, 2.5],\n \"a\": {\"x\": null}, \"s\": \"t\\u00e9\"}");
  ASSERT_TRUE(value) << error_text(value);
  const auto& members = value->members();
  ASSERT_EQ(members.size(), 3u);
  EXPECT_EQ(members[0].key, "b");
  EXPECT_EQ(members[1].key, "a");
  EXPECT_EQ(value->find("s")->as_string(), "t\xC3\xA9");
  const auto& items = members[0].value.items();
  // A whole number without a sign is kept as Unsigned, so the upper half of the 64-bit range fits;
  // -2 is read through the signed accessor and 2.5 through the float one.
  EXPECT_EQ(items[0].kind(), Value::Kind::Unsigned);
  EXPECT_EQ(items[1].as_signed(), -2);
  EXPECT_EQ(items[2].as_float(), 2.5);
  EXPECT_EQ(items[0].end(), (Position{1, 8}));            // after "1"
  // A start counts the bytes before the value and an end counts its last byte too. On the second
  // line `{` is byte 7, so it starts at 6, and its `}` is byte 17, so it ends at 17.
  EXPECT_EQ(members[1].value.start(), (Position{2, 6}));  // before "{"
  EXPECT_EQ(members[1].value.end(), (Position{2, 17}));
  // "x" exists only inside "a": find looks at the object's own members, does not descend, and
  // answers a missing key with a null pointer.
  EXPECT_TRUE(value->find("x") == nullptr);
}

TEST(JsonParse, SyntaxErrorsNameWhatWentWrongAndWhere) {
  struct Case {
    // An input holding a NUL byte needs its length given, since a view made from a bare literal
    // stops at the first NUL and the case would test a shorter text.
    std::string_view text;
    std::string_view error;
  };
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"  \n", "EOF while parsing a value at line 2 column 0"},
      {"{\"a\":1} x", "trailing characters at line 1 column 9"},
      {"{\"a\":1}\n\n  }", "trailing characters at line 3 column 3"},
      {"1 2", "trailing characters at line 1 column 3"},
      {std::string_view("{\"a\":1}\0", 8), "trailing characters at line 1 column 8"},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
      {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"{\"a\":", "EOF while parsing a value at line 1 column 5"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 10"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"[tru]", "expected ident at line 1 column 5"},
      {"x", "expected value at line 1 column 1"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"[-]", "invalid number at line 1 column 3"},
      {"\"a\nb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
      {"\"a\\qb\"", "invalid escape at line 1 column 4"},
      {"\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"\xFF\"", "invalid unicode code point at line 1 column 2"},
      {"[1e400]", "number out of range at line 1 column 6"},
      {"{\"a\":1}/*c*/", "trailing characters at line 1 column 8"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_text(parse(c.text)), c.error) << c.text;
}

// Each place the reader can stand (before a value, a list's first item or an
// item after its comma, a key, a colon, the next member or item) meeting each
// kind of refused token: a bracket or separator out of place, a stray byte,
// a broken or oversized number, a broken literal, a broken string, the end.
TEST(JsonParse, RefusedTokensAreNamedWhereTheyStopTheReading) {
  struct Case {
    std::string_view text;
    std::string_view error;
  };
  // A refused number or literal is read until it ends or breaks, and the error is placed there but
  // named by what was awaited: in `{"a" 1e400}` the colon is missing, reported at byte 10, the
  // last digit. A broken string keeps its own error wherever it stands. UTF-8 is refused at the
  // first byte that cannot continue: after E0 the byte 80 would be an overlong form, so column 3.
  // A hex escape takes in every hex digit after it, so keep literals split where one could follow.
  const Case cases[] = {
      {"\"a\\u12\"", "invalid escape at line 1 column 7"},
      {"\"a\\u12", "EOF while parsing a string at line 1 column 6"},
      {"\"\\ud800\"", "lone leading surrogate in hex escape at line 1 column 8"},
      {"\"\\ud800\\x\"", "lone leading surrogate in hex escape at line 1 column 9"},
      {"\"\\ud800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"\\ud800\\u12\"", "invalid escape at line 1 column 12"},
      {"\"\\ud800\\", "EOF while parsing a string at line 1 column 8"},
      {"\"\\", "EOF while parsing a string at line 1 column 2"},
      {"\"\\udc00", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"\xC3"
       "\"",
       "invalid unicode code point at line 1 column 3"},
      {"\"\xC3"
       "",
       "invalid unicode code point at line 1 column 2"},
      {"\"\xE0"
       "\x80"
       "\"",
       "invalid unicode code point at line 1 column 3"},
      {"\"\xED"
       "\xA0"
       "\x80"
       "\"",
       "invalid unicode code point at line 1 column 3"},
      {"\"\xF4"
       "\x90"
       "\x80"
       "\x80"
       "\"",
       "invalid unicode code point at line 1 column 3"},
      {"\"\xF0"
       "\x9F"
       "\x98"
       "\"",
       "invalid unicode code point at line 1 column 5"},
      {"\"\x80"
       "\"",
       "invalid unicode code point at line 1 column 2"},
      {"\"\xC1"
       "\xBF"
       "\"",
       "invalid unicode code point at line 1 column 2"},
      {"\x01"
       "",
       "expected value at line 1 column 1"},
      {"\"\x1F"
       "\"",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 2"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.e", "invalid number at line 1 column 3"},
      {"1e+", "EOF while parsing a value at line 1 column 3"},
      {"01", "trailing characters at line 1 column 2"},
      {"[01]", "expected `,` or `]` at line 1 column 3"},
      {"-a", "invalid number at line 1 column 2"},
      {"[1e+]", "invalid number at line 1 column 5"},
      {"{\"a\":1e400}", "number out of range at line 1 column 10"},
      {"{\"a\" 1e400}", "expected `:` at line 1 column 10"},
      {"{1e400:1}", "key must be a string at line 1 column 6"},
      {"{\"a\":1 2}", "expected `,` or `}` at line 1 column 8"},
      {"{\"a\" 12", "expected `:` at line 1 column 7"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"[fals", "EOF while parsing a value at line 1 column 5"},
      {"{\"a\":tx}", "expected ident at line 1 column 7"},
      {"{tru:1}", "key must be a string at line 1 column 5"},
      {"{\"a\" tr", "EOF while parsing an object at line 1 column 7"},
      {"{\"a\" trx}", "expected `:` at line 1 column 8"},
      {"[1 tr", "EOF while parsing a list at line 1 column 5"},
      {"[1 true]", "expected `,` or `]` at line 1 column 7"},
      {"{\"a\":1 tr", "EOF while parsing an object at line 1 column 9"},
      {"{\"a\":1 trx}", "expected `,` or `}` at line 1 column 10"},
      {"{tr", "EOF while parsing an object at line 1 column 3"},
      {"{\"a\":1,tr", "EOF while parsing a value at line 1 column 9"},
      {"{\"a\":1,trx}", "key must be a string at line 1 column 10"},
      {"[1,trx]", "expected ident at line 1 column 6"},
      {"[nul", "EOF while parsing a value at line 1 column 4"},
      {"}", "expected value at line 1 column 1"},
      {"[,", "expected value at line 1 column 2"},
      {"[}", "expected value at line 1 column 2"},
      {"{]", "key must be a string at line 1 column 2"},
      {"{\"a\":]", "expected value at line 1 column 6"},
      {"{\"a\"}", "expected `:` at line 1 column 5"},
      {"[1:", "expected `,` or `]` at line 1 column 3"},
      {"{\"a\":1:", "expected `,` or `}` at line 1 column 7"},
      {"{\"a\":1,,", "key must be a string at line 1 column 8"},
      {"[1,\n]", "trailing comma at line 2 column 1"},
      {"{\"a\":1, ", "EOF while parsing a value at line 1 column 8"},
      {"{ ", "EOF while parsing an object at line 1 column 2"},
      {"[ ", "EOF while parsing a list at line 1 column 2"},
      {"[[", "EOF while parsing a list at line 1 column 2"},
      {"[{", "EOF while parsing an object at line 1 column 2"},
      {"[[1,2],", "EOF while parsing a value at line 1 column 7"},
      {"[\"a\"", "EOF while parsing a list at line 1 column 4"},
      {"{\"a\":1,\"b\"", "EOF while parsing an object at line 1 column 10"},
      {"{\"a\":1,\"b\":", "EOF while parsing a value at line 1 column 11"},
      {"{\"a\":@}", "expected value at line 1 column 6"},
      {"{@", "key must be a string at line 1 column 2"},
      {"[1 @]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\" @", "expected `:` at line 1 column 6"},
      {"[\xFF"
       "]",
       "expected value at line 1 column 2"},
      {"{\n\"a\"\n:\n}", "expected value at line 4 column 1"},
      {"[\"a\" \"b\"]", "expected `,` or `]` at line 1 column 8"},
      {"{\"a\" \"b\x01"
       "\"}",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 8"},
      {"{\"a\":1,\"\\q\"}", "invalid escape at line 1 column 10"},
      {"\xEF"
       "\xBB"
       "",
       "EOF while parsing a value at line 1 column 2"},
      {"\xEF"
       "x",
       "expected value at line 1 column 2"},
      {"\xEF"
       "\xBB"
       "x",
       "expected value at line 1 column 3"},
      {" \xEF"
       "\xBB"
       "\xBF"
       "",
       "expected value at line 1 column 2"},
      {"{\"a\":{\"b\":[1,{\"c\" 2}]}}", "expected `:` at line 1 column 19"},
      {"[[[]],", "EOF while parsing a value at line 1 column 6"},
      {"{\"a\":[]]", "expected `,` or `}` at line 1 column 8"},
      {"[{}}", "expected `,` or `]` at line 1 column 4"},
      {"\n\n  [1,\n  2 3]", "expected `,` or `]` at line 4 column 5"},
      {"[1e5.5]", "expected `,` or `]` at line 1 column 5"},
      {"[.5]", "expected value at line 1 column 2"},
      {std::string_view("\"a\0b\"", 5),
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {std::string_view("[1,\0]", 5), "expected value at line 1 column 4"},
      {std::string_view("{\"a\"\0", 5), "expected `:` at line 1 column 5"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_text(parse(c.text)), c.error) << c.text;
  // The first 1e400 is now a value, so the missing comma is what fails. The second number fills
  // bytes 12 to 16, and the error stands at its last digit, 16.
  EXPECT_EQ(error_text(parse("{\"a\":1e400 1e400}", {.overflow_to_infinity = true})),
            "expected `,` or `}` at line 1 column 16");
  // Letting numbers overflow does not let them stand as keys; the text and position are the same
  // as without the option.
  EXPECT_EQ(error_text(parse("{1e400:1}", {.overflow_to_infinity = true})), "key must be a string at line 1 column 6");
}

// A broken literal is named the same whatever white space stands before it.
TEST(JsonParse, ABrokenLiteralReadsAsAnIdentAfterAnyWhiteSpace) {
  for (const std::string_view space : {"", " ", "\t", "\r", " \n"})
    EXPECT_EQ(error_text(parse(fmt::format("[1,{}trx]", space))),
              fmt::format("expected ident at line {} column {}", space.ends_with('\n') ? 2 : 1,
                          space.ends_with('\n') ? 3 : 6 + space.size()))
        << space;
}

TEST(JsonParse, NumbersBeyondTheDoubleRangeCanReadAsInfinities) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  // 400 digits without any exponent: the overflow has to be noticed from the digits alone.
  const std::string digits400 = "-" + std::string(400, '9');
  struct Case {
    std::string_view text;
    double value;
  };
  // The value decides, not the size of the exponent: 0.001e312 is 1e309 and overflows, while
  // 1000e-311 is 1e-308 and is still an ordinary double. Numbers too small become zero and keep
  // their sign, and exponents too long for any integer type must work as well.
  const Case cases[] = {
      {"1e400", inf},        {"-1e400", -inf},
      {"-2.5E+999", -inf},   {"0.001e312", inf},
      {digits400, -inf},     {"1e99999999999999999999", inf},
      {"1e-400", 0.0},       {"-1e-99999999999999999999", -0.0},
      {"1000e-311", 1e-308}, {"1.7976931348623157e308", 1.7976931348623157e308},
  };
  for (const auto& c : cases) {
    auto value = parse(c.text, {.overflow_to_infinity = true});
    ASSERT_TRUE(value) << c.text << ": " << error_text(value);
    EXPECT_EQ(value->as_double(), c.value) << c.text;
    // -0.0 == 0.0 holds, so the comparison above would let a lost sign through; only signbit tells
    // the two zeros apart.
    EXPECT_EQ(std::signbit(value->as_double()), std::signbit(c.value)) << c.text;
  }

  // The same characters stand once as a number, once in a string and once in a key after an
  // escaped quote. Only the number may become an infinity, and the escaped quote must not be taken
  // for the end of the key.
  auto mixed = parse("{\"a\\\"1e400\": [1e400,\n \"1e400\", 7]}", {.overflow_to_infinity = true});
  ASSERT_TRUE(mixed) << error_text(mixed);
  EXPECT_EQ(mixed->members()[0].key, "a\"1e400");
  const auto& items = mixed->members()[0].value.items();
  EXPECT_EQ(items[0].as_float(), inf);
  // The position is measured in the text as given: the number fills bytes 15 to 19, so an infinity
  // put in its place must not shift what is reported.
  EXPECT_EQ(items[0].end(), (Position{1, 19}));
  EXPECT_EQ(items[1].as_string(), "1e400");
  EXPECT_EQ(items[2].as_unsigned(), 7u);
  EXPECT_EQ(invalid_type(items[0], "u32").to_string(),
            "invalid type: floating point `inf`, expected u32 at line 1 column 19");

  // With the option the reading goes on to the x at byte 8; without it the number itself is
  // refused first, at its last digit, byte 6.
  EXPECT_EQ(error_text(parse("[1e400 x]", {.overflow_to_infinity = true})), "expected `,` or `]` at line 1 column 8");
  EXPECT_EQ(error_text(parse("[1e400 x]")), "number out of range at line 1 column 6");
}

// A file a Windows editor saved begins with a UTF-8 byte-order mark: files the
// user may edit read past one mark; everything else refuses it.
TEST(JsonParse, ReadsPastOneByteOrderMarkOnlyWhenAsked) {
  const ParseOptions file{.skip_byte_order_mark = true};
  auto value = parse("\xEF\xBB\xBF{\"a\": 1}", file);
  ASSERT_TRUE(value) << error_text(value);
  EXPECT_EQ(value->members()[0].value.as_unsigned(), 1u);
  // The skipped mark takes up no columns, so the second mark, though it begins at the fourth byte,
  // is reported at column 1.
  EXPECT_EQ(error_text(parse("\xEF\xBB\xBF\xEF\xBB\xBF{}", file)), "expected value at line 1 column 1");
  EXPECT_EQ(error_text(parse("\xEF\xBB\xBF{}")), "expected value at line 1 column 1");
}

TEST(JsonParse, RejectsNestingBeyondTheLimit) {
  // 128 open arrays are the deepest that pass. The deeper text never closes its brackets, yet the
  // error is the limit and not the end of input, which shows that reading stops at the 129th
  // bracket instead of going down 100000 levels.
  const std::string ok = std::string(128, '[') + std::string(128, ']');
  EXPECT_TRUE(parse(ok));
  const std::string deep = std::string(100000, '[');
  EXPECT_EQ(error_text(parse(deep)), "recursion limit exceeded at line 1 column 129");
}

TEST(JsonParse, StrictValueRejectsDuplicateMembers) {
  // Objects at any depth are checked, not just the outer one, and the error stands at the closing
  // quote of the second `k`, byte 21. The plain parse lets repeated keys through; there
  // RecordReader decides.
  auto value = parse_ordered("{\"b\":1,\"a\":{\"k\":1,\"k\":2}}");
  ASSERT_FALSE(value);
  EXPECT_EQ(value.error().to_string(), "duplicate field `k` at line 1 column 21");
  // -0 has no integer form that keeps its sign, so it is read as a float and written as -0.0.
  auto ok = parse_ordered("{\"b\":1,\"a\":[true,null,-0]}");
  ASSERT_TRUE(ok);
  EXPECT_EQ(write(*ok), "{\"b\":1,\"a\":[true,null,-0.0]}");
}

TEST(JsonDecode, IntegersMustFitTheirType) {
  struct Case {
    std::string_view text;
    // Picks the target type for the case; the table can mix types because each decode_error
    // instance is an ordinary function of this type.
    std::string (*decode)(std::string_view);
    std::string_view error;
  };
  // An integer outside the range is an "invalid value", while anything that is not an integer is
  // an "invalid type", even 30.0. 18446744073709551616 is one more than 64 unsigned bits hold, so
  // it is read as a double and refused as a floating point number. A bad list item is reported by
  // the item's type: i32, not a sequence.
  const Case cases[] = {
      {"255", &decode_error<std::uint8_t>, "ok"},
      {"300", &decode_error<std::uint8_t>, "invalid value: integer `300`, expected u8"},
      {"65536", &decode_error<std::uint16_t>, "invalid value: integer `65536`, expected u16"},
      {"4294967295", &decode_error<std::uint32_t>, "ok"},
      {"4294967296", &decode_error<std::uint32_t>, "invalid value: integer `4294967296`, expected u32"},
      {"-1", &decode_error<std::uint32_t>, "invalid value: integer `-1`, expected u32"},
      {"30.0", &decode_error<std::uint32_t>, "invalid type: floating point `30.0`, expected u32"},
      {"1.5", &decode_error<std::uint32_t>, "invalid type: floating point `1.5`, expected u32"},
      {"\"x\"", &decode_error<std::uint32_t>, "invalid type: string \"x\", expected u32"},
      {"null", &decode_error<std::uint32_t>, "invalid type: null, expected u32"},
      {"true", &decode_error<std::uint32_t>, "invalid type: boolean `true`, expected u32"},
      {"{}", &decode_error<std::uint32_t>, "invalid type: map, expected u32"},
      {"[]", &decode_error<std::uint32_t>, "invalid type: sequence, expected u32"},
      {"18446744073709551615", &decode_error<std::uint64_t>, "ok"},
      {"18446744073709551616", &decode_error<std::uint64_t>,
       "invalid type: floating point `1.8446744073709552e19`, expected u64"},
      {"-2147483648", &decode_error<std::int32_t>, "ok"},
      {"-2147483649", &decode_error<std::int32_t>, "invalid value: integer `-2147483649`, expected i32"},
      {"9223372036854775808", &decode_error<std::int64_t>,
       "invalid value: integer `9223372036854775808`, expected i64"},
      {"5", &decode_error<std::string>, "invalid type: integer `5`, expected a string"},
      {"\"a\\\"b\\n\"", &decode_error<bool>, "invalid type: string \"a\\\"b\\n\", expected a boolean"},
      {"-0", &decode_error<std::uint32_t>, "invalid type: floating point `-0.0`, expected u32"},
      {"1e40", &decode_error<std::int64_t>, "invalid type: floating point `1e40`, expected i64"},
      {"\"x\"", &decode_error<double>, "invalid type: string \"x\", expected f64"},
      {"[1, \"2\"]", &decode_error<std::vector<int>>, "invalid type: string \"2\", expected i32"},
      {"{}", &decode_error<std::vector<int>>, "invalid type: map, expected a sequence"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.decode(c.text), c.error) << c.text;
}

TEST(JsonDecode, FloatsRoundToTheirWidthAndNullIsNothing) {
  EXPECT_EQ(read<float>("0.1").value(), 0.1f);
  // An integer is accepted where a float is wanted, though not the other way round.
  EXPECT_EQ(read<double>("7").value(), 7.0);
  EXPECT_TRUE(std::isinf(read<float>("1e40").value()));  // range checks are the caller's
  EXPECT_EQ(read<std::optional<float>>("null").value(), std::nullopt);
  EXPECT_EQ(read<std::optional<float>>("-14").value(), -14.0f);
  // The optional adds only null: any other value is decoded as the inner type, whose name the
  // error gives.
  EXPECT_EQ(read<std::optional<std::uint32_t>>("\"x\"").error().message(), "invalid type: string \"x\", expected u32");
}

enum class Scale { Dbfs, Lufs };
// The order of this table is the order in which error texts list the variants, and names match
// exactly, so "LUFS" is refused.
constexpr std::array<EnumName<Scale>, 2> kScaleNames{{{"dbfs", Scale::Dbfs}, {"lufs", Scale::Lufs}}};

}  // namespace
// The unnamed namespace is closed around this because a specialization has to stand in the
// namespace of its template. It must also come before decode_record, the first code that makes use
// of it.
template <>
struct Decode<Scale> {
  static Result<Scale> decode(const Value& value) { return decode_enum<Scale>(value, kScaleNames); }
};
namespace {

// The initial values are the defaults for fields left out. A missing reference stays at -14, while
// an explicit null empties it, so the two inputs give different records.
struct Record {
  std::uint32_t version = 0;
  bool enabled = true;
  Scale scale = Scale::Dbfs;
  std::optional<float> reference = -14.0f;
};

// The reader writes straight into r, and failures come out of finish(), so r is returned only once
// that has succeeded. The order of the calls is a contract of its own: it fixes which array
// element fills which field and how an error lists the fields.
Result<Record> decode_record(const Value& value, bool deny_unknown = false) {
  Record r;
  RecordReader reader(value, "Record");
  reader.required("version", r.version)
      .optional("enabled", r.enabled)
      .optional("scale", r.scale)
      .optional("reference", r.reference, [](const std::optional<float>& v) -> Result<void> {
        // Both bounds are allowed. 1e40 has become an infinity as a float and is caught here, and
        // writing the test as a negated range refuses NaN too. An empty optional skips the check,
        // so null is accepted.
        if (v && !(*v >= -36.0f && *v <= 0.0f))
          return std::unexpected(Error::custom("Reference must be between -36 and 0"));
        return {};
      });
  if (deny_unknown) reader.deny_unknown();
  if (auto done = reader.finish(); !done) return std::unexpected(done.error());
  return r;
}

// Gives syntax errors and decoding errors through one string, so a table can hold both:
// `{"version": 1} {` already fails in parse, and decode_record is not reached.
std::string record_error(std::string_view text, bool deny_unknown = false) {
  auto value = parse(text);
  if (!value) return value.error().to_string();
  auto record = decode_record(*value, deny_unknown);
  return record ? "ok" : record.error().to_string();
}

TEST(JsonRecord, ReadsObjectsWithDefaultsAndIgnoresUnknownKeys) {
  // The unknown key comes first and holds nested values, so skipping it must not disturb the
  // fields after it.
  auto record = decode_record(*parse(R"({"extra": {"deep": [1, {"x": 1}]}, "version": 5, "reference": null})"));
  ASSERT_TRUE(record) << record.error().to_string();
  EXPECT_EQ(record->version, 5u);
  EXPECT_TRUE(record->enabled);
  EXPECT_EQ(record->scale, Scale::Dbfs);
  EXPECT_EQ(record->reference, std::nullopt);
}

TEST(JsonRecord, ReadsTheArrayFormWithLeftOffDefaults) {
  // Elements fill the fields in the order decode_record names them: 7 is version, false is
  // enabled, "lufs" is scale. The fourth is left off, so reference keeps its default.
  auto record = decode_record(*parse(R"([7, false, "lufs"])"));
  ASSERT_TRUE(record) << record.error().to_string();
  EXPECT_EQ(record->version, 7u);
  EXPECT_FALSE(record->enabled);
  EXPECT_EQ(record->scale, Scale::Lufs);
  EXPECT_EQ(record->reference, -14.0f);

  auto refused = parse("[7]");
  Record r;
  // full_array: optional fields may not be left off either.
  EXPECT_EQ(RecordReader(*refused, "Record")
                .full_array()
                .required("version", r.version)
                .optional("enabled", r.enabled)
                .finish()
                .error()
                .message(),
            "invalid length 1, expected struct Record with 2 elements");
  // array_form(false) is set after the field is named and still takes effect, since the outcome is
  // only asked for in finish(). The expected text then names just the struct, without a count of
  // elements.
  EXPECT_EQ(
      RecordReader(*refused, "Record").required("version", r.version).array_form(false).finish().error().message(),
      "invalid type: sequence, expected struct Record");
}

TEST(JsonRecord, ErrorTexts) {
  struct Case {
    std::string_view text;
    std::string_view error;
    // Left out of most rows, which then run with unknown keys ignored.
    bool deny_unknown = false;
  };
  // A missing field is reported at the end of the object, `{}` at byte 2; a repeated or unknown
  // key at its closing quote; a bad value at its end. The empty map given for scale is the
  // exception, placed before its brace at 24. A repeated key is refused only if the reader knows
  // it: two `x` members pass.
  const Case cases[] = {
      {"{}", "missing field `version` at line 1 column 2"},
      {"{\"enabled\": true}", "missing field `version` at line 1 column 17"},
      {"{\"version\": 1, \"version\": 2}", "duplicate field `version` at line 1 column 24"},
      {"{\"x\": 1, \"x\": 2, \"version\": 1}", "ok"},
      {"{\"version\": \"5\"}", "invalid type: string \"5\", expected u32 at line 1 column 15"},
      {"{\"version\": 1, \"scale\": \"LUFS\"}",
       "unknown variant `LUFS`, expected one of `dbfs`, `lufs` at line 1 column 30"},
      {"{\"version\": 1, \"scale\": {\"lufs\": null}}", "ok"},
      {"{\"version\": 1, \"scale\": {}}", "invalid value: map, expected map with a single key at line 1 column 24"},
      {"{\"version\": 1, \"scale\": 3}", "invalid type: integer `3`, expected string or map at line 1 column 25"},
      {"{\"version\": 1, \"reference\": -36.5}", "Reference must be between -36 and 0 at line 1 column 33"},
      {"{\"version\": 1, \"reference\": 1e40}", "Reference must be between -36 and 0 at line 1 column 32"},
      {"{\"version\": 1, \"other\": 2}",
       "unknown field `other`, expected one of `version`, `enabled`, `scale`, `reference` at line 1 column 22", true},
      {"[]", "invalid length 0, expected struct Record with 4 elements at line 1 column 2"},
      {"[1, true, \"dbfs\", null, 5]", "invalid length 5, expected fewer elements in array at line 1 column 26"},
      {"\"x\"", "invalid type: string \"x\", expected struct Record at line 1 column 3"},
      {"{\"version\": 4294967296}", "invalid value: integer `4294967296`, expected u32 at line 1 column 22"},
      {"{\"version\": 1} {", "trailing characters at line 1 column 16"},
  };
  for (const auto& c : cases) EXPECT_EQ(record_error(c.text, c.deny_unknown), c.error) << c.text;
}

TEST(JsonRecord, ErrorsFromValuesBuiltInCodeHaveNoPosition) {
  // nlohmann takes a braced list of pairs that each begin with a string as an object, so this is
  // {"version": "x"}. No text was read, so there is no place to name, and to_string() gives the
  // bare message.
  const Value value = from_nlohmann(ordered_json{{"version", "x"}});
  auto record = decode_record(value);
  ASSERT_FALSE(record);
  EXPECT_EQ(record.error().to_string(), "invalid type: string \"x\", expected u32");
  EXPECT_FALSE(record.error().position().known());
}

TEST(JsonErrors, ChoiceListsAndSingleChoices) {
  // The wording depends on the number of choices: one is named alone, several follow "one of", and
  // an empty list says that there are none.
  const std::string_view one[] = {"a"};
  const std::string_view two[] = {"a", "b"};
  EXPECT_EQ(unknown_variant("X", one).message(), "unknown variant `X`, expected `a`");
  EXPECT_EQ(unknown_variant("X", two).message(), "unknown variant `X`, expected one of `a`, `b`");
  EXPECT_EQ(unknown_variant("X", {}).message(), "unknown variant `X`, there are no variants");
  EXPECT_EQ(unknown_field("x", one).message(), "unknown field `x`, expected `a`");
  EXPECT_EQ(unknown_field("x", {}).message(), "unknown field `x`, there are no fields");
  EXPECT_EQ(missing_field("dragId").message(), "missing field `dragId`");
  EXPECT_EQ(enum_from_name<Scale>("lufs", kScaleNames).value(), Scale::Lufs);
  EXPECT_EQ(enum_from_name<Scale>("EN", kScaleNames).error().to_string(),
            "unknown variant `EN`, expected one of `dbfs`, `lufs`");
}

TEST(JsonWrite, NumbersUseTheShortestRoundTripForm) {
  struct Case {
    double value;
    std::string_view text;
  };
  // Whole values keep ".0" so that they read back as floats. The rows around each switch to
  // exponents mark its place: 0.00001 is written out but 1e-6 is not, and 1e15 is written out but
  // 1e16 is not. JSON has no NaN, so it becomes null.
  const Case cases[] = {
      {-14.0, "-14.0"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {0.1, "0.1"},
      {1.5, "1.5"},
      {1e-6, "1e-6"},
      {0.00001, "0.00001"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e16"},
      {123456.789, "123456.789"},
      {1.5e300, "1.5e300"},
      {-2.5e-7, "-2.5e-7"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_f64(c.value), c.text) << c.text;
  EXPECT_EQ(format_f32(0.1f), "0.1");
  EXPECT_EQ(format_f32(-14.0f), "-14.0");
  // Widening 0.1f to double gives 0.10000000149011612, the shortest text for that double.
  // f32_value is what keeps the short form, so floats should go through it before they are
  // written.
  EXPECT_EQ(write(ordered_json{{"r", f32_value(0.1f)}}), "{\"r\":0.1}");
  EXPECT_EQ(write(ordered_json{{"r", static_cast<double>(0.1f)}}), "{\"r\":0.10000000149011612}");
}

TEST(JsonWrite, SortedAndDeclaredOrderCompactAndPretty) {
  json sorted = {{"b", 1}, {"a", {{"y", -14.0}, {"x", json::array()}}}, {"c", "q\"\n\x01"}};
  EXPECT_EQ(write(sorted), "{\"a\":{\"x\":[],\"y\":-14.0},\"b\":1,\"c\":\"q\\\"\\n\\u0001\"}");

  // ordered_json keeps the order of insertion, which the expected text relies on: "schema_version"
  // stays ahead of "diagnostics". Empty containers stay on one line even in the pretty form.
  ordered_json declared;
  declared["schema_version"] = 5;
  declared["diagnostics"] = ordered_json{{"consent", nullptr}};
  declared["list"] = ordered_json::array({1, 2});
  declared["empty"] = ordered_json::object();
  EXPECT_EQ(write_pretty(declared),
            "{\n"
            "  \"schema_version\": 5,\n"
            "  \"diagnostics\": {\n"
            "    \"consent\": null\n"
            "  },\n"
            "  \"list\": [\n"
            "    1,\n"
            "    2\n"
            "  ],\n"
            "  \"empty\": {}\n"
            "}");
}

TEST(JsonWrite, WrittenTextReadsBack) {
  // Covers text beyond ASCII, a backslash that must be escaped, a negative number, the largest
  // 64-bit unsigned number and a float written with an exponent.
  ordered_json value = {{"s", "\xE2\x82\xAC \\ /"}, {"n", -3}, {"u", 18446744073709551615ull}, {"f", 2.5e-8}};
  auto back = parse_ordered(write(value));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, value);
}

}  // namespace
}  // namespace foundation::json
