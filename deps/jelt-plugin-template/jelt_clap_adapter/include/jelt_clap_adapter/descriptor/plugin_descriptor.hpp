// A product's static description of one plug-in.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "clap_abi/wrapper_info.hpp"

namespace jelt_clap_adapter::descriptor {

// Indexes the table of standard feature names (feature_text).
enum class PluginFeature : std::uint8_t {
  AudioEffect = 0,
  Analyzer = 1,
  Ambisonic = 2,
  Chorus = 3,
  Compressor = 4,
  DeEsser = 5,
  Delay = 6,
  Instrument = 7,
  NoteEffect = 8,
  NoteDetector = 9,
  Drum = 10,
  DrumMachine = 11,
  Equalizer = 12,
  Expander = 13,
  Filter = 14,
  Flanger = 15,
  FrequencyShifter = 16,
  Gate = 17,
  Glitch = 18,
  Granular = 19,
  Distortion = 20,
  Limiter = 21,
  Mastering = 22,
  Mixing = 23,
  Mono = 24,
  MultiEffects = 25,
  Phaser = 26,
  PhaseVocoder = 27,
  PitchCorrection = 28,
  PitchShifter = 29,
  Restoration = 30,
  Reverb = 31,
  Sampler = 32,
  Stereo = 33,
  Surround = 34,
  Synthesizer = 35,
  TransientShaper = 36,
  Tremolo = 37,
  Utility = 38,
};

inline constexpr std::size_t kPluginFeatureCount = 39;

// The NUL-terminated feature name, e.g. "audio-effect".
const char* feature_text(PluginFeature feature) noexcept;

using FourCharCode = std::array<char, 4>;

// A four-character code read as a big-endian 32-bit number ("Orlb" -> 0x4F726C62).
constexpr std::uint32_t four_char_code_value(FourCharCode code) noexcept {
  return (std::uint32_t{static_cast<std::uint8_t>(code[0])} << 24) |
         (std::uint32_t{static_cast<std::uint8_t>(code[1])} << 16) |
         (std::uint32_t{static_cast<std::uint8_t>(code[2])} << 8) | std::uint32_t{static_cast<std::uint8_t>(code[3])};
}

// major.minor.patch packed into bits 24..31, 16..23 and 8..15.
constexpr std::uint32_t pack_version(std::uint8_t major, std::uint8_t minor, std::uint8_t patch) noexcept {
  return (std::uint32_t{major} << 24) | (std::uint32_t{minor} << 16) | (std::uint32_t{patch} << 8);
}

using AaxPortConfiguration = clap_aax_port_configuration;

struct AaxDescriptor {
  std::string_view name;
  std::uint32_t (*port_configuration_count)() = nullptr;
  const AaxPortConfiguration* (*port_configuration)(std::uint32_t index) = nullptr;
  std::optional<std::string_view> extra_text;
  std::uint32_t packed_version = 0;
  std::uint32_t category = 0;
  std::uint32_t manufacturer_id = 0;
  std::uint32_t product_id = 0;
  bool sidechain = false;
};

// Texts are UTF-8 views, not NUL-terminated.
struct PluginDescriptor {
  std::string_view id;
  std::string_view name;
  std::string_view vendor;
  std::string_view url;
  std::string_view manual_url;
  std::string_view support_url;
  std::string_view version;
  std::string_view description;
  std::span<const PluginFeature> features;
  std::optional<std::string_view> vst3_subcategories;  // none: no VST3 information
  std::array<std::uint8_t, 16> vst3_component_id{};
  std::optional<std::string_view> au_manufacturer_name;  // none: no AUv2 information
  FourCharCode au_manufacturer_code{};
  FourCharCode au_type{};
  FourCharCode au_subtype{};
  std::optional<AaxDescriptor> aax;  // none: no AAX information
};

}  // namespace jelt_clap_adapter::descriptor
