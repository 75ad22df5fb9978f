/*
 * Pins what hosts see of the product: its descriptor, feature list, AAX port configurations and
 * VST3 component id. The factory tests also cover which ids are refused and how the instances
 * share one diagnostics session. That last test points the data folders at a temporary directory
 * before creating anything, then follows the session through captured log lines.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "foundation/log_capture.hpp"
#include "foundation/seams.hpp"
#include "jelt_clap_adapter/descriptor/descriptor_record.hpp"
#include "orlenby_plugin_diagnostics/client.hpp"
#include "test_support/temp_dir.hpp"
#include "vantrel_plugin/factory.hpp"
#include "vantrel_plugin/product_constants.hpp"

namespace vantrel_pro_plugin::factory {
namespace {

TEST(VantrelProductFactory, OffersOnePluginWithTheProductDescriptor) {
  VantrelProductFactory factory;
  EXPECT_EQ(factory.plugin_count(), 1u);
  // With one plug-in, index 0 is the only valid one; an index past the end gives an empty result.
  EXPECT_FALSE(factory.descriptor(1).has_value());
  auto d = factory.descriptor(0);
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(d->id, "com.orlenby.vantrel-pro");
  EXPECT_EQ(d->name, "Vantrel Pro");
  EXPECT_EQ(d->vendor, "Orlenby");
  EXPECT_EQ(d->version, "1.0.2");
  EXPECT_EQ(d->description, "Next-generation clipper with graph-based curve control and detailed metering");
  EXPECT_EQ(d->vst3_subcategories, "Fx|Dynamics");
  EXPECT_EQ(d->au_manufacturer_name, "Orlenby");
  ASSERT_TRUE(d->aax.has_value());
  EXPECT_EQ(d->aax->name, "Vantrel Pro");
  // Version 1.0.2 appears as the bytes 01, 00 and 02, followed by a zero byte, so this value has
  // to change together with the version text above.
  EXPECT_EQ(d->aax->packed_version, 0x01000200u);
  EXPECT_EQ(d->aax->category, 66u);
  EXPECT_EQ(d->aax->manufacturer_id, 0x4F726C62u);  // "Orlb"
  EXPECT_EQ(d->aax->product_id, 0x56745072u);       // "VtPr"
  EXPECT_FALSE(d->aax->sidechain);
  EXPECT_FALSE(d->aax->extra_text.has_value());
}

TEST(VantrelProductFactory, FeatureListInOrder) {
  auto record = jelt_clap_adapter::descriptor::build_descriptor_record(plugin_descriptor());
  const char* const expected[] = {"audio-effect", "distortion", "limiter", "mastering", "mixing", "mono", "stereo"};
  // The record stays in a local variable while the pointers taken from its descriptor are read.
  const char* const* features = record->clap_descriptor.features;
  for (std::size_t i = 0; i < std::size(expected); ++i) EXPECT_STREQ(features[i], expected[i]);
  // A CLAP feature list ends with a null pointer. Seven features are expected, so index 7 must be
  // null, which also shows that there is no eighth.
  EXPECT_EQ(features[std::size(expected)], nullptr);
}

TEST(VantrelProductFactory, AaxPortConfigurations) {
  EXPECT_EQ(aax_port_configuration_count(), 2u);
  struct Row {
    const char* name;
    std::uint32_t stem;
    std::uint32_t id;
  };
  const Row rows[] = {{"Mono", 1, 0x5650524Du}, {"Stereo", 65538, 0x56505253u}};
  for (std::uint32_t i = 0; i < 2; ++i) {
    const auto* config = aax_port_configuration(i);
    ASSERT_NE(config, nullptr);
    EXPECT_STREQ(config->name, rows[i].name);
    std::uint32_t input = 0, output = 0;
    // Copies the four raw bytes, so the comparison with a plain integer does not depend on the
    // field's declared type.
    std::memcpy(&input, &config->input_channel_count, 4);
    std::memcpy(&output, &config->output_channel_count, 4);
    EXPECT_EQ(input, rows[i].stem);
    EXPECT_EQ(output, rows[i].stem);
    EXPECT_EQ(config->type_id, rows[i].id);
  }
  // Valid indexes are 0 and 1; the first one past the end gives null.
  EXPECT_EQ(aax_port_configuration(2), nullptr);
}

TEST(VantrelProductFactory, RefusesOtherIds) {
  VantrelProductFactory factory;
  // The id has to match exactly: one extra character or a different case is enough for a null
  // result.
  for (std::string_view id : {"com.orlenby.vantrel-pro!", "COM.ORLENBY.VANTREL-PRO", ""}) {
    EXPECT_EQ(factory.create_plugin_core(id, {}), nullptr) << id;
  }
}

TEST(ProductConstants, Vst3ComponentIdIsFixed) {
  // Hosts store this id in their projects; changing it orphans every saved session.
  constexpr std::array<std::uint8_t, 16> kShipped = {0x5A, 0x1C, 0x8E, 0x43, 0x27, 0xB9, 0x4D, 0x6F,
                                                     0x91, 0x0A, 0xE3, 0x58, 0xC6, 0x72, 0x3D, 0xB4};
  EXPECT_EQ(constants::kVst3ComponentId, kShipped);
  // The descriptor is compared as well as the constant, so neither can change without the other
  // being noticed.
  EXPECT_EQ(plugin_descriptor().vst3_component_id, kShipped);
}

TEST(VantrelProductFactory, EachInstanceIsRegisteredWithDiagnosticsForItsLifetime) {
  test_support::TempDir data{"vantrel-factory"};
  foundation::Seams seams;
  // Both Windows data folders lead to the temporary directory and other variables read as unset,
  // which keeps the test away from the user's real files.
  seams.env_var = [&](std::string_view name) -> std::optional<std::string> {
    if (name == "APPDATA" || name == "LOCALAPPDATA") return data.path().string();
    return std::nullopt;
  };
  // The seams must be in place before the first instance is created, because creating it already
  // starts the session.
  foundation::ScopedSeams scoped(seams);
  foundation::log::LogCapture capture;
  VantrelProductFactory factory;
  auto first = factory.create_plugin_core("com.orlenby.vantrel-pro", {});
  auto second = factory.create_plugin_core("com.orlenby.vantrel-pro", {});
  ASSERT_TRUE(first && second);
  EXPECT_TRUE(capture.contains_fragment("Vantrel session_header product=vantrel_pro stack=jelt"));
  EXPECT_TRUE(capture.contains_fragment("code=instance.created instance="));
  EXPECT_FALSE(orlenby_plugin_diagnostics::diagnostics_client().client_running()) << "no consent was given";
  // The session belongs to the instances together: with two alive, releasing the first must not
  // end it, and releasing the second must.
  first.reset();
  EXPECT_FALSE(capture.contains_fragment("Vantrel session_end"));
  second.reset();
  EXPECT_TRUE(capture.contains_fragment("Vantrel session_end status=normal diagnostic_session_id=vt-"));
  // An instance removed more often than it was added would show up as this message.
  EXPECT_FALSE(capture.contains_fragment("instance count underflow"));
}

}  // namespace
}  // namespace vantrel_pro_plugin::factory
