// Per-format information the format wrappers read from a plug-in library:
// VST3, AUv2 and AAX info factories, the per-plug-in VST3 extension and the
// AAX side-chain factory.
#pragma once

#include "clap_abi/core.hpp"

// ---- VST3 ----
inline constexpr char CLAP_PLUGIN_FACTORY_INFO_VST3[] = "clap.plugin-factory-info-as-vst3/0";
inline constexpr char CLAP_PLUGIN_FACTORY_INFO_VST3_V1[] = "clap.plugin-factory-info-as-vst3/1";
inline constexpr char CLAP_PLUGIN_AS_VST3[] = "clap.plugin-info-as-vst3/0";

typedef uint8_t array_of_16_bytes[16];

struct clap_plugin_info_as_vst3 {
  const char* vendor;
  const array_of_16_bytes* componentId;
  const char* features;  // sub-categories, e.g. "Fx|Dynamics"
};
typedef clap_plugin_info_as_vst3 clap_plugin_info_as_vst3_t;

struct clap_plugin_factory_as_vst3 {
  const char* vendor;
  const char* vendor_url;
  const char* email_contact;
  const clap_plugin_info_as_vst3_t* (*get_vst3_info)(const clap_plugin_factory_as_vst3* factory, uint32_t index);
};
typedef clap_plugin_factory_as_vst3 clap_plugin_factory_as_vst3_t;

struct clap_plugin_as_vst3 {
  uint32_t (*getNumMIDIChannels)(const clap_plugin_t* plugin, uint32_t note_port);
  uint32_t (*supportedNoteExpressions)(const clap_plugin_t* plugin);
};
typedef clap_plugin_as_vst3 clap_plugin_as_vst3_t;

// ---- AUv2 ----
inline constexpr char CLAP_PLUGIN_FACTORY_INFO_AUV2[] = "clap.plugin-factory-info-as-auv2.draft0";
inline constexpr char CLAP_PLUGIN_FACTORY_INFO_AUV2_LEGACY[] = "clap.plugin-factory-info-as-auv2-legacy/0";

struct clap_plugin_info_as_auv2 {
  char au_type[5];  // four characters and a NUL
  char au_subt[5];
};
typedef clap_plugin_info_as_auv2 clap_plugin_info_as_auv2_t;

struct clap_plugin_factory_as_auv2 {
  const char* manufacturer_code;
  const char* manufacturer_name;
  bool (*get_auv2_info)(const clap_plugin_factory_as_auv2* factory, uint32_t index, clap_plugin_info_as_auv2_t* info);
};
typedef clap_plugin_factory_as_auv2 clap_plugin_factory_as_auv2_t;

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

// ---- other ids the wrappers ask for ----
inline constexpr char CLAP_ARA_FACTORY_ID[] = "org.ara-audio.ara.factory/2";
inline constexpr char CLAP_PRESET_DISCOVERY_FACTORY_ID[] = "clap.preset-discovery-factory/2";
inline constexpr char CLAP_PRESET_DISCOVERY_FACTORY_ID_COMPAT[] = "clap.preset-discovery-factory/draft-2";
