// Per-format information the format wrappers read from a plug-in library.
// The VST3 and AUv2 info factories and the per-plug-in VST3 extension are
// the wrapper kit's own declarations; the kit has none for the ids below,
// which other wrappers publish, nor for the AAX info factory.
#pragma once

#include <clap/factory/preset-discovery.h>

#include "clap_abi/core.hpp"

#include <clapwrapper/auv2.h>
#include <clapwrapper/vst3.h>

// ---- VST3 and AUv2: later and older ids of the kit's factories ----
inline constexpr char CLAP_PLUGIN_FACTORY_INFO_VST3_V1[] = "clap.plugin-factory-info-as-vst3/1";
inline constexpr char CLAP_PLUGIN_FACTORY_INFO_AUV2_LEGACY[] = "clap.plugin-factory-info-as-auv2-legacy/0";

// ---- AAX ----
inline constexpr char CLAP_PLUGIN_FACTORY_INFO_AAX[] = "clap.plugin-factory-info-as-aax/1";

// One AAX port configuration. Each in/out pair reads as one little-endian
// 32-bit stem format: channel count in the low half, layout code above.
struct clap_aax_port_configuration {
  const char* name;
  uint16_t input_channel_count;
  uint16_t input_layout;
  uint16_t output_channel_count;
  uint16_t output_layout;
  uint32_t type_id;  // four-character code, first character most significant
};
typedef clap_aax_port_configuration clap_aax_port_configuration_t;

struct clap_plugin_info_as_aax {
  uint32_t category;
  uint32_t manufacturer_id;
  uint32_t product_id;
  const char* extra_text;  // null when absent
  uint64_t reserved0;      // always 0
  uint32_t extra_marker;   // 65535 when extra_text is present, else 0
  uint32_t reserved1;      // always 0
  uint32_t (*port_configuration_count)();
  const clap_aax_port_configuration_t* (*port_configuration)(uint32_t index);
};
typedef clap_plugin_info_as_aax clap_plugin_info_as_aax_t;

struct clap_plugin_factory_as_aax {
  const char* name;
  const char* vendor;
  uint32_t packed_version;
  const clap_plugin_info_as_aax_t* (*get_aax_info)(const clap_plugin_factory_as_aax* factory, uint32_t index);
  const void* reserved;  // always null
};
typedef clap_plugin_factory_as_aax clap_plugin_factory_as_aax_t;

// ---- the ARA plug-in extension's factory ----
inline constexpr char CLAP_ARA_FACTORY_ID[] = "org.ara-audio.ara.factory/2";
