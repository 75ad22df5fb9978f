// The host-facing form of one plug-in descriptor: NUL-terminated copies of
// its texts and the C structs that hosts and format wrappers point at.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "clap_abi/core.hpp"
#include "clap_abi/wrapper_info.hpp"
#include "jelt_clap_adapter/descriptor/plugin_descriptor.hpp"

namespace jelt_clap_adapter::descriptor {

inline constexpr std::string_view kLogTarget = "jelt_clap_adapter::descriptor";

// A descriptor that cannot be turned into C structs: "plugin descriptor
// strings must not contain NUL bytes" or "four char code".
class DescriptorError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Never moved once built: the C structs point into it.
struct DescriptorRecord {
  DescriptorRecord() = default;
  DescriptorRecord(const DescriptorRecord&) = delete;
  DescriptorRecord& operator=(const DescriptorRecord&) = delete;

  bool has_vst3 = false;
  clap_plugin_info_as_vst3 vst3_info{};
  bool has_aax = false;
  clap_plugin_info_as_aax aax_info{};
  std::vector<const char*> features;  // ends with a null pointer
  PluginDescriptor descriptor;

  std::string id;
  std::string name;
  std::string vendor;
  std::string url;
  std::string manual_url;
  std::string support_url;
  std::string version;
  std::string description;

  bool has_auv2 = false;
  std::array<char, 5> au_manufacturer_code{};
  std::string au_manufacturer_name;

  std::string vst3_subcategories;
  std::unique_ptr<std::array<std::uint8_t, 16>> vst3_component_id;  // on the heap

  std::string aax_name;
  std::optional<std::string> aax_extra_text;

  clap_plugin_descriptor clap_descriptor{};
};

// Throws DescriptorError; nothing is kept of a failed build.
std::unique_ptr<DescriptorRecord> build_descriptor_record(const PluginDescriptor& descriptor);

// One pointer per feature to its static name, then a null pointer.
std::vector<const char*> feature_names(std::span<const PluginFeature> features);

}  // namespace jelt_clap_adapter::descriptor
