/*
 * Writes a text report on a loaded plug-in library: its entry version, which of the known
 * factories it has, each plug-in's descriptor, and the details it offers for VST3, AUv2 and AAX.
 * describe_library fetches the factories and passes them to one helper per section, all appending
 * to the same string. The CLAP plug-in factory comes first because its plug-in count bounds the
 * loops of the other sections; without it the report ends after the factory list.
 */
#include "clap_host/describe.hpp"

#include <iterator>

#include <fmt/format.h>

namespace clap_host_tool {
namespace {

// The report lists them in this order. An id added here gets a yes/no line and nothing more;
// details need a helper of their own and a call in describe_library.
constexpr const char* kKnownFactoryIds[] = {
    CLAP_PLUGIN_FACTORY_ID,
    CLAP_PLUGIN_FACTORY_INFO_VST3_V1,
    CLAP_PLUGIN_FACTORY_INFO_VST3,
    CLAP_PLUGIN_FACTORY_INFO_AUV2,
    CLAP_PLUGIN_FACTORY_INFO_AUV2_LEGACY,
    CLAP_PLUGIN_FACTORY_INFO_AAX,
    CLAP_ARA_FACTORY_ID,
    CLAP_PLUGIN_MAIN_THREAD_HOOK_FACTORY_ID,
    JELT_AAX_SIDECHAIN_FACTORY_ID,
    CLAP_PRESET_DISCOVERY_FACTORY_ID,
    CLAP_PRESET_DISCOVERY_FACTORY_ID_COMPAT,
};

// A string the plug-in may leave out (a null pointer).
std::string_view text(const char* s) { return s ? std::string_view(s) : std::string_view("(not given)"); }

std::string four_cc(std::uint32_t v) {
  std::string s;
  for (int shift = 24; shift >= 0; shift -= 8) {
    const char c = static_cast<char>((v >> shift) & 0xFF);
    s += (c >= 0x20 && c < 0x7F) ? c : '?';
  }
  return s;
}

using Out = std::back_insert_iterator<std::string>;

// `out` is passed by value, but a copy still appends to the same string, so what format_to returns
// can be ignored.
void describe_plugins(Out out, const clap_plugin_factory* factory) {
  const std::uint32_t count = factory->get_plugin_count(factory);
  fmt::format_to(out, "plugins: {}\n", count);
  for (std::uint32_t i = 0; i < count; ++i) {
    const clap_plugin_descriptor* d = factory->get_plugin_descriptor(factory, i);
    // A missing descriptor still gets a line, which keeps the numbering complete up to the count
    // above.
    if (d == nullptr) {
      fmt::format_to(out, "plugin {}: no descriptor\n", i);
      continue;
    }
    fmt::format_to(out, "plugin {}:\n", i);
    fmt::format_to(out, "  clap_version: {}.{}.{}\n", d->clap_version.major, d->clap_version.minor,
                   d->clap_version.revision);
    fmt::format_to(out, "  id: {}\n  name: {}\n  vendor: {}\n  version: {}\n", text(d->id), text(d->name),
                   text(d->vendor), text(d->version));
    fmt::format_to(out, "  description: {}\n", text(d->description));
    fmt::format_to(out, "  url: {}\n  manual_url: {}\n  support_url: {}\n", text(d->url), text(d->manual_url),
                   text(d->support_url));
    fmt::format_to(out, "  features:");
    // The list ends with a null pointer and has no count; the list itself may be null too, which
    // prints no features.
    for (const char* const* f = d->features; f != nullptr && *f != nullptr; ++f) fmt::format_to(out, " {}", *f);
    fmt::format_to(out, "\n");
  }
}

// `i` is the index used for the CLAP descriptors, so "plugin 0" here is the "plugin 0" described
// above.
void describe_vst3(Out out, const clap_plugin_factory_as_vst3* vst3, std::uint32_t count) {
  fmt::format_to(out, "vst3: vendor={} vendor_url={} email_contact={}\n", text(vst3->vendor), text(vst3->vendor_url),
                 text(vst3->email_contact));
  for (std::uint32_t i = 0; i < count; ++i) {
    const clap_plugin_info_as_vst3* info = vst3->get_vst3_info(vst3, i);
    // A plug-in without VST3 details is passed over without a line; the others keep their numbers.
    if (info == nullptr) continue;
    std::string id;
    if (info->componentId != nullptr) {
      // Two hex digits per byte in the order stored, with the leading zero kept: 0x0A becomes
      // "0A".
      for (std::uint8_t byte : *info->componentId) id += fmt::format("{:02X}", byte);
    }
    fmt::format_to(out, "  plugin {}: component_id={} subcategories={}\n", i, id.empty() ? "(not given)" : id,
                   text(info->features));
  }
}

void describe_auv2(Out out, const clap_plugin_factory_as_auv2* auv2, std::uint32_t count) {
  fmt::format_to(out, "auv2: manufacturer_code={} manufacturer_name={}\n", text(auv2->manufacturer_code),
                 text(auv2->manufacturer_name));
  for (std::uint32_t i = 0; i < count; ++i) {
    // Here the plug-in fills in a struct of ours instead of returning a pointer. It starts zeroed
    // and is read only if the call returns true.
    clap_plugin_info_as_auv2 info{};
    if (!auv2->get_auv2_info(auv2, i, &info)) continue;
    // The length of 4 is given explicitly, so the codes need no terminator.
    fmt::format_to(out, "  plugin {}: type={} subtype={}\n", i, std::string_view(info.au_type, 4),
                   std::string_view(info.au_subt, 4));
  }
}

void describe_aax(Out out, const clap_plugin_factory_as_aax* aax, std::uint32_t count) {
  fmt::format_to(out, "aax: name={} vendor={} packed_version=0x{:08X}\n", text(aax->name), text(aax->vendor),
                 aax->packed_version);
  for (std::uint32_t i = 0; i < count; ++i) {
    const clap_plugin_info_as_aax* info = aax->get_aax_info(aax, i);
    if (info == nullptr) continue;
    fmt::format_to(out, "  plugin {}: category={} manufacturer_id={} product_id={}\n", i, info->category,
                   four_cc(info->manufacturer_id), four_cc(info->product_id));
    // The count is a function pointer that may be null. That counts as no configurations, and
    // port_configuration is then not called.
    const std::uint32_t configurations = info->port_configuration_count ? info->port_configuration_count() : 0;
    for (std::uint32_t c = 0; c < configurations; ++c) {
      const clap_aax_port_configuration* config = info->port_configuration(c);
      if (config == nullptr) continue;
      fmt::format_to(out, "    configuration {}: {} in={}ch/layout {} out={}ch/layout {} id={}\n", c,
                     text(config->name), config->input_channel_count, config->input_layout,
                     config->output_channel_count, config->output_layout, four_cc(config->type_id));
    }
  }
}

}  // namespace

// The span refers to a constant array with static lifetime, so callers may keep it.
std::span<const char* const> known_factory_ids() { return kKnownFactoryIds; }

std::string describe_library(const PluginLibrary& library) {
  std::string report;
  // Appends to `report`, which therefore has to stay in place until the last helper is done.
  Out out(report);
  const clap_version v = library.entry().clap_version;
  fmt::format_to(out, "library: {}\n", library.path().string());
  fmt::format_to(out, "clap_entry version: {}.{}.{}\n", v.major, v.minor, v.revision);
  fmt::format_to(out, "factories:\n");
  for (const char* id : known_factory_ids()) {
    fmt::format_to(out, "  {}: {}\n", id, library.factory(id) != nullptr ? "yes" : "no");
  }

  const auto* factory = library.factory_as<clap_plugin_factory>(CLAP_PLUGIN_FACTORY_ID);
  // No plug-ins can be counted without this factory, so the format sections are left out even if
  // their factories answered "yes".
  if (factory == nullptr) return report;
  describe_plugins(out, factory);
  const std::uint32_t count = factory->get_plugin_count(factory);
  // Only this id leads to a VST3 section. A library that answers just to
  // CLAP_PLUGIN_FACTORY_INFO_VST3_V1 shows a "yes" in the list above and no details.
  if (const auto* vst3 = library.factory_as<clap_plugin_factory_as_vst3>(CLAP_PLUGIN_FACTORY_INFO_VST3)) {
    describe_vst3(out, vst3, count);
  }
  // Likewise, the legacy AUv2 id is listed above but not used to fetch details.
  if (const auto* auv2 = library.factory_as<clap_plugin_factory_as_auv2>(CLAP_PLUGIN_FACTORY_INFO_AUV2)) {
    describe_auv2(out, auv2, count);
  }
  if (const auto* aax = library.factory_as<clap_plugin_factory_as_aax>(CLAP_PLUGIN_FACTORY_INFO_AAX)) {
    describe_aax(out, aax, count);
  }
  return report;
}

}  // namespace clap_host_tool
