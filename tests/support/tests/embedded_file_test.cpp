/*
 * Checks that the symbols embedded_pattern and embedded_pattern_end bracket exactly the embedded
 * bytes: ten digits 100 times plus one '!', 1001 in all, so an end symbol padded to a multiple of
 * 16 would fail the comparison.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

extern "C" const unsigned char embedded_pattern[];
extern "C" const unsigned char embedded_pattern_end[];

namespace test_support {
namespace {

TEST(EmbeddedFile, HoldsTheFileBetweenItsSymbolsAligned) {
  const std::string_view bytes(reinterpret_cast<const char*>(embedded_pattern),
                               static_cast<std::size_t>(embedded_pattern_end - embedded_pattern));
  std::string expected;
  for (int i = 0; i < 100; ++i) expected += "0123456789";
  expected += "!";
  EXPECT_EQ(bytes, expected);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(embedded_pattern) % 16, 0u);
}

}  // namespace
}  // namespace test_support
