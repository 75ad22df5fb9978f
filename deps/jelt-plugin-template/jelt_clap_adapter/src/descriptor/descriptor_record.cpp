/*
 * Turns a PluginDescriptor into a heap-allocated record that keeps its own copies of the texts,
 * together with the C structs whose pointers lead into those copies. Strings are checked and
 * stored first, then the optional AU, VST3 and AAX parts, and the structs that borrow from them
 * are filled once their sources are final. The borrowed pointers hold only while the record lives
 * and its strings stay unmodified. Text that a C string cannot carry makes the build throw
 * DescriptorError.
 */
#include "jelt_clap_adapter/descriptor/descriptor_record.hpp"

#include <algorithm>

namespace jelt_clap_adapter::descriptor {
namespace {

// Indexed by the numeric value of PluginFeature, so the order must match the enum. An entry too
// many fails to compile, but one too few leaves a null at the end, which would cut a feature list
// short.
constexpr std::array<const char*, kPluginFeatureCount> kFeatureTexts = {
    "audio-effect",
    "analyzer",
    "ambisonic",
    "chorus",
    "compressor",
    "de-esser",
    "delay",
    "instrument",
    "note-effect",
    "note-detector",
    "drum",
    "drum-machine",
    "equalizer",
    "expander",
    "filter",
    "flanger",
    "frequency-shifter",
    "gate",
    "glitch",
    "granular",
    "distortion",
    "limiter",
    "mastering",
    "mixing",
    "mono",
    "multi-effects",
    "phaser",
    "phase-vocoder",
    "pitch-correction",
    "pitch-shifter",
    "restoration",
    "reverb",
    "sampler",
    "stereo",
    "surround",
    "synthesizer",
    "transient-shaper",
    "tremolo",
    "utility",
};

// A C reader stops at the first NUL, so "ab\0cd" would silently become "ab"; throwing keeps the
// record equal to its source.
std::string c_text(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) {
    throw DescriptorError("plugin descriptor strings must not contain NUL bytes");
  }
  return std::string(text);
}

}  // namespace

// No range check: the enum value must be below kPluginFeatureCount.
const char* feature_text(PluginFeature feature) noexcept { return kFeatureTexts[static_cast<std::size_t>(feature)]; }

std::vector<const char*> feature_names(std::span<const PluginFeature> features) {
  std::vector<const char*> names;
  // One extra slot for the terminating null: two features give three entries, and none gives a
  // list holding just the null.
  names.reserve(features.size() + 1);
  for (PluginFeature feature : features) names.push_back(feature_text(feature));
  names.push_back(nullptr);
  return names;
}

std::unique_ptr<DescriptorRecord> build_descriptor_record(const PluginDescriptor& descriptor) {
  // The record is created at its final address, because short strings may store their characters
  // inside the object and moving it would invalidate c_str(). Returning the unique_ptr moves only
  // the pointer.
  auto record = std::make_unique<DescriptorRecord>();
  DescriptorRecord& r = *record;
  r.descriptor = descriptor;

  r.id = c_text(descriptor.id);
  r.name = c_text(descriptor.name);
  r.vendor = c_text(descriptor.vendor);
  r.url = c_text(descriptor.url);
  r.manual_url = c_text(descriptor.manual_url);
  r.support_url = c_text(descriptor.support_url);
  r.version = c_text(descriptor.version);
  r.description = c_text(descriptor.description);

  r.features = feature_names(descriptor.features);

  // The manufacturer name switches this part on; without it the code is ignored.
  if (descriptor.au_manufacturer_name) {
    const FourCharCode& code = descriptor.au_manufacturer_code;
    if (std::ranges::find(code, '\0') != code.end()) throw DescriptorError("four char code");
    std::copy(code.begin(), code.end(), r.au_manufacturer_code.begin());
    // The code fills indexes 0 to 3 and this adds the terminator.
    r.au_manufacturer_code[4] = '\0';
    r.au_manufacturer_name = c_text(*descriptor.au_manufacturer_name);
    r.has_auv2 = true;
  }

  if (descriptor.vst3_subcategories) {
    r.vst3_subcategories = c_text(*descriptor.vst3_subcategories);
    r.vst3_component_id = std::make_unique<std::array<std::uint8_t, 16>>(descriptor.vst3_component_id);
    r.has_vst3 = true;
  }

  if (descriptor.aax) {
    const AaxDescriptor& aax = *descriptor.aax;
    r.aax_name = c_text(aax.name);
    if (aax.extra_text) r.aax_extra_text = c_text(*aax.extra_text);
    // Built after aax_extra_text is stored, since extra_text points into it.
    r.aax_info = clap_plugin_info_as_aax{
        .category = aax.category,
        .manufacturer_id = aax.manufacturer_id,
        .product_id = aax.product_id,
        .extra_text = r.aax_extra_text ? r.aax_extra_text->c_str() : nullptr,
        .reserved0 = 0,
        .extra_marker = r.aax_extra_text ? 65535u : 0u,
        .reserved1 = 0,
        .port_configuration_count = aax.port_configuration_count,
        .port_configuration = aax.port_configuration,
    };
    r.has_aax = true;
  }

  // Filled even without VST3 data: vendor is then set and the other two pointers are null.
  r.vst3_info = clap_plugin_info_as_vst3{
      .vendor = r.vendor.c_str(),
      .componentId =
          r.vst3_component_id ? reinterpret_cast<const array_of_16_bytes*>(r.vst3_component_id->data()) : nullptr,
      .features = r.has_vst3 ? r.vst3_subcategories.c_str() : nullptr,
  };
  // From here on, the strings and the feature vector must not change, or these pointers could
  // dangle.
  r.clap_descriptor = clap_plugin_descriptor{
      .clap_version = kClapVersion,
      .id = r.id.c_str(),
      .name = r.name.c_str(),
      .vendor = r.vendor.c_str(),
      .url = r.url.c_str(),
      .manual_url = r.manual_url.c_str(),
      .support_url = r.support_url.c_str(),
      .version = r.version.c_str(),
      .description = r.description.c_str(),
      .features = r.features.data(),
  };
  return record;
}

}  // namespace jelt_clap_adapter::descriptor
