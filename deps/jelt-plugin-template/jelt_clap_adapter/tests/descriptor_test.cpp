/*
 * Checks how a product's plugin descriptor becomes the C record that hosts read. Most tests start
 * from a complete, valid descriptor, change one aspect and call build_descriptor_record, which
 * either throws DescriptorError or returns a record with its texts and per-format flags. The rest
 * cover the helpers for feature names, four-character codes and packed versions.
 */
#include <gtest/gtest.h>

#include "fake_product.hpp"
#include "jelt_clap_adapter/descriptor/descriptor_record.hpp"

namespace jelt_clap_adapter::descriptor {
namespace {

TEST(FeatureNames, EveryCodeHasItsNameAndTheListEndsWithNull) {
  EXPECT_STREQ(feature_text(PluginFeature::AudioEffect), "audio-effect");
  EXPECT_STREQ(feature_text(PluginFeature::Distortion), "distortion");
  EXPECT_STREQ(feature_text(PluginFeature::Limiter), "limiter");
  EXPECT_STREQ(feature_text(PluginFeature::Mastering), "mastering");
  EXPECT_STREQ(feature_text(PluginFeature::Mixing), "mixing");
  EXPECT_STREQ(feature_text(PluginFeature::Mono), "mono");
  EXPECT_STREQ(feature_text(PluginFeature::Stereo), "stereo");
  EXPECT_STREQ(feature_text(PluginFeature::Utility), "utility");
  // The size includes the terminator: three features plus the null at which a C reader stops.
  const auto names = feature_names(testing::kFeatures);
  ASSERT_EQ(names.size(), 4u);
  EXPECT_EQ(names.back(), nullptr);
}

TEST(DescriptorRecord, MalformedTextsStopTheBuild) {
  struct Case {
    void (*spoil)(PluginDescriptor&);
    const char* error;
  };
  // The explicit lengths matter: built from a plain literal, a string_view would end at the first
  // NUL and the bad byte would never reach the check.
  const Case cases[] = {
      {[](PluginDescriptor& d) { d.id = std::string_view("a\0b", 3); },
       "plugin descriptor strings must not contain NUL bytes"},
      {[](PluginDescriptor& d) { d.description = std::string_view("\0", 1); },
       "plugin descriptor strings must not contain NUL bytes"},
      {[](PluginDescriptor& d) { d.vst3_subcategories = std::string_view("Fx\0", 3); },
       "plugin descriptor strings must not contain NUL bytes"},
      {[](PluginDescriptor& d) {
         // The manufacturer code is checked separately from the texts and fails with its own
         // message.
         d.au_manufacturer_code = {'O', '\0', 'l', 'b'};
       },
       "four char code"},
  };
  for (const Case& c : cases) {
    // A fresh valid descriptor for each case leaves the spoiled field as the sole reason to throw.
    PluginDescriptor d = testing::full_descriptor();
    c.spoil(d);
    try {
      build_descriptor_record(d);
      // Reached only when nothing was thrown; it records the failure and lets the remaining cases
      // run.
      ADD_FAILURE() << "built despite " << c.error;
    } catch (const DescriptorError& e) {
      EXPECT_STREQ(e.what(), c.error);
    }
  }
}

// NUL bytes in the subtype are accepted, unlike in the manufacturer code, which stops the build.
TEST(DescriptorRecord, AuTypeCodesAreNotChecked) {
  PluginDescriptor d = testing::full_descriptor();
  d.au_subtype = {'\0', '\0', '\0', '\0'};
  EXPECT_NO_THROW(build_descriptor_record(d));
}

TEST(DescriptorRecord, AaxExtraTextSetsTheMarker) {
  PluginDescriptor d = testing::full_descriptor();
  d.aax->extra_text = "extra";
  auto record = build_descriptor_record(d);
  EXPECT_STREQ(record->aax_info.extra_text, "extra");
  // The marker goes with the text: 65535 when extra text is present. Setting one without the other
  // would break the pair.
  EXPECT_EQ(record->aax_info.extra_marker, 65535u);
  EXPECT_EQ(record->aax_info.reserved0, 0u);
}

TEST(DescriptorRecord, AbsentFormatsLeaveTheirFlagsClear) {
  PluginDescriptor d = testing::full_descriptor();
  d.vst3_subcategories.reset();
  // Removing the manufacturer name alone is enough to switch the AUv2 information off.
  d.au_manufacturer_name.reset();
  d.aax.reset();
  auto record = build_descriptor_record(d);
  EXPECT_FALSE(record->has_vst3);
  EXPECT_FALSE(record->has_auv2);
  EXPECT_FALSE(record->has_aax);
  // The vendor is filled in even without VST3 data, so readers must go by the flag and not by
  // whether a field is set.
  EXPECT_STREQ(record->vst3_info.vendor, "Example");
}

TEST(FourCharCodes, ReadBigEndianAndVersionsPack) {
  // The first character lands in the highest byte: 'O' is 0x4F, so the value starts with 4F.
  EXPECT_EQ(four_char_code_value({'O', 'r', 'l', 'b'}), 0x4F726C62u);
  EXPECT_EQ(four_char_code_value({'V', 't', 'P', 'r'}), 0x56745072u);
  // Major, minor and revision take one byte each from the top and the lowest byte stays zero, so
  // 1.0.2 becomes 01 00 02 00.
  EXPECT_EQ(pack_version(1, 0, 2), 0x01000200u);
}

}  // namespace
}  // namespace jelt_clap_adapter::descriptor
