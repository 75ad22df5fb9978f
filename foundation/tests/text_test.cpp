/*
 * Checks the UTF-8 helpers on byte strings written out by hand: validation and repair, appending,
 * cutting, trimming and escaping for the log.
 */
#include <gtest/gtest.h>

#include "foundation/text.hpp"

namespace foundation::text {
namespace {

TEST(Utf8, ValidationRejectsOverlongsSurrogatesAndTruncation) {
  EXPECT_TRUE(is_valid_utf8("plain \xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xB5"));
  // In turn: an overlong form, a surrogate, a sequence cut short, a code point above U+10FFFF, and
  // a byte UTF-8 never uses.
  for (std::string_view bad : {"\xC0\xAF", "\xED\xA0\x80", "\xE2\x82", "\xF4\x90\x80\x80", "\xFF"})
    EXPECT_FALSE(is_valid_utf8(bad)) << testing::PrintToString(std::string(bad));
  // The two bytes of the broken sequence become one U+FFFD, and the `z` after them is kept.
  EXPECT_EQ(to_utf8_lossy("a\xE2\x82z"), "a\xEF\xBF\xBDz");
}

TEST(Utf8, AppendsEachCodePointInItsShortestForm) {
  std::string out;
  // One code point for each length, from one byte to four.
  for (char32_t code : {U'A', U'\u00e9', U'\u20ac', U'\U0001F600'}) foundation::text::append_utf8(out, code);
  EXPECT_EQ(out, "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
  EXPECT_TRUE(foundation::text::is_valid_utf8(out));
}

TEST(Utf8, CutNeverSplitsACharacter) {
  const std::string_view euro = "ab\xE2\x82\xAC";  // 5 bytes
  // The last character starts at offset 2, so cuts at 4 and 3 fall inside it and move back to 2.
  EXPECT_EQ(cut_at_char_boundary(euro, 5), euro);
  EXPECT_EQ(cut_at_char_boundary(euro, 4), "ab");
  EXPECT_EQ(cut_at_char_boundary(euro, 3), "ab");
  EXPECT_EQ(cut_at_char_boundary(euro, 0), "");
  EXPECT_EQ(code_point_count(euro), 3u);
}

TEST(Utf8, TrimsUnicodeWhiteSpace) {
  EXPECT_EQ(trim_whitespace("\xE3\x80\x80 \t name \xC2\xA0\n"), "name");
  EXPECT_EQ(trim_whitespace(" \xE2\x80\x8B "), "\xE2\x80\x8B");  // zero-width space is not White_Space
  EXPECT_EQ(trim_whitespace("   "), "");
}

TEST(Utf8, EscapeForLogNeutralisesLineBreaksAndQuotes) {
  // The last two bytes are one character, U+0085, and give one escape.
  EXPECT_EQ(escape_for_log("Host\n[2026] \"x\"\x01\xC2\x85"), "Host\\n[2026] \\\"x\\\"\\u{01}\\u{85}");
}

}  // namespace
}  // namespace foundation::text
