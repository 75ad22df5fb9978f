// The declarations this project adds to the published plug-in headers and
// the wrapper kit's: the AAX info factory is held to the layout the x86-64
// System V ABI gives its C declaration, written out, and checked at compile
// time.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include <gtest/gtest.h>

#include "clap_abi/clap.hpp"

// The last assertion has no semicolon, so each use supplies it; #type puts the struct's name in
// the failure message.
#define FIXED_SHAPE(type, size, alignment)              \
  static_assert(sizeof(type) == (size), #type " size"); \
  static_assert(alignof(type) == (alignment), #type " alignment")

// Checking offset and width per member catches a swap or a narrowed field that padding would hide
// from the total size.
#define FIXED_MEMBER(type, member, offset, size)                                  \
  static_assert(offsetof(type, member) == (offset), #type "." #member " offset"); \
  static_assert(sizeof(type::member) == (size), #type "." #member " size")

// The numbers below need 8-byte pointers and 8-byte alignment of 64-bit integers; a target without
// them fails here with the reason.
static_assert(sizeof(void*) == 8 && alignof(std::uint64_t) == 8, "the layouts below are the x86-64 ones");

// The members end at 8 + 4 * 2 + 4 = 20, and the pointer's alignment of 8 rounds the size up to
// 24.
FIXED_SHAPE(clap_aax_port_configuration, 24, 8);
FIXED_MEMBER(clap_aax_port_configuration, name, 0, 8);
FIXED_MEMBER(clap_aax_port_configuration, input_channel_count, 8, 2);
FIXED_MEMBER(clap_aax_port_configuration, input_layout, 10, 2);
FIXED_MEMBER(clap_aax_port_configuration, output_channel_count, 12, 2);
FIXED_MEMBER(clap_aax_port_configuration, output_layout, 14, 2);
FIXED_MEMBER(clap_aax_port_configuration, type_id, 16, 4);

FIXED_SHAPE(clap_plugin_info_as_aax, 56, 8);
FIXED_MEMBER(clap_plugin_info_as_aax, category, 0, 4);
FIXED_MEMBER(clap_plugin_info_as_aax, manufacturer_id, 4, 4);
FIXED_MEMBER(clap_plugin_info_as_aax, product_id, 8, 4);
// product_id ends at 12, so four bytes of padding put this pointer at 16.
FIXED_MEMBER(clap_plugin_info_as_aax, extra_text, 16, 8);
FIXED_MEMBER(clap_plugin_info_as_aax, reserved0, 24, 8);
FIXED_MEMBER(clap_plugin_info_as_aax, extra_marker, 32, 4);
FIXED_MEMBER(clap_plugin_info_as_aax, reserved1, 36, 4);
FIXED_MEMBER(clap_plugin_info_as_aax, port_configuration_count, 40, 8);
FIXED_MEMBER(clap_plugin_info_as_aax, port_configuration, 48, 8);

FIXED_SHAPE(clap_plugin_factory_as_aax, 40, 8);
FIXED_MEMBER(clap_plugin_factory_as_aax, name, 0, 8);
FIXED_MEMBER(clap_plugin_factory_as_aax, vendor, 8, 8);
FIXED_MEMBER(clap_plugin_factory_as_aax, packed_version, 16, 4);
// packed_version ends at 20; padding moves the function pointer to 24.
FIXED_MEMBER(clap_plugin_factory_as_aax, get_aax_info, 24, 8);
FIXED_MEMBER(clap_plugin_factory_as_aax, reserved, 32, 8);

TEST(ClapAbiLayout, AaxStemFormatsReadAsPackedWords) {
  const clap_aax_port_configuration stereo{"Stereo", 2, 1, 2, 1, 0};
  std::uint32_t input = 0;
  std::memcpy(&input, &stereo.input_channel_count, sizeof input);
  // The copy takes four bytes from offset 8, covering count and layout: 2 + 1 * 65536 = 65538 on a
  // little-endian machine.
  EXPECT_EQ(input, 65538u);
}
