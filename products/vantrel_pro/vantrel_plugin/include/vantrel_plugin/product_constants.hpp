// Fixed identity values of the product. The VST3 component id must never
// change: hosts store it in their projects.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "jelt_clap_adapter/descriptor/plugin_descriptor.hpp"

namespace vantrel_pro_plugin::constants {

// The factory compares the requested id with this text exactly and creates no plug-in for another
// one, so it must stay the id that the descriptor publishes.
inline constexpr std::string_view kPluginId = "com.orlenby.vantrel-pro";
inline constexpr std::string_view kPluginName = "Vantrel Pro";
inline constexpr std::string_view kVendor = "Orlenby";
inline constexpr std::string_view kVersion = "1.0.2";
// The three numbers are packed into the AAX version, while the other formats' descriptor field
// takes the text in kVersion. Nothing ties the two together, so a new version must change both:
// "1.0.2" goes with 1, 0 and 2.
inline constexpr std::uint8_t kVersionMajor = 1;
inline constexpr std::uint8_t kVersionMinor = 0;
inline constexpr std::uint8_t kVersionPatch = 2;
inline constexpr std::string_view kDescription =
    "Next-generation clipper with graph-based curve control and detailed metering";

inline constexpr std::string_view kProductUrl = "https://www.orlenby.com/products/vantrel-pro";
inline constexpr std::string_view kManualUrl = "https://www.orlenby.com/products/vantrel-pro/manual";
inline constexpr std::string_view kSupportUrl = "https://www.orlenby.com/support";

inline constexpr std::string_view kVst3Subcategories = "Fx|Dynamics";
inline constexpr std::array<std::uint8_t, 16> kVst3ComponentId = {0x5A, 0x1C, 0x8E, 0x43, 0x27, 0xB9, 0x4D, 0x6F,
                                                                  0x91, 0x0A, 0xE3, 0x58, 0xC6, 0x72, 0x3D, 0xB4};

inline constexpr std::string_view kAuManufacturerName = "Orlenby";
// Also serves, as a packed number, as the AAX manufacturer id, so a change here reaches both
// formats.
inline constexpr jelt_clap_adapter::descriptor::FourCharCode kAuManufacturerCode = {'O', 'r', 'l', 'b'};
inline constexpr jelt_clap_adapter::descriptor::FourCharCode kAuType = {'a', 'u', 'f', 'x'};
// Also serves as the AAX product id, again packed into a number.
inline constexpr jelt_clap_adapter::descriptor::FourCharCode kAuSubtype = {'V', 't', 'P', 'r'};

// AAX category bits: dynamics (2) and harmonic (64).
inline constexpr std::uint32_t kAaxCategory = 0x42;
inline constexpr jelt_clap_adapter::descriptor::FourCharCode kAaxMonoConfigurationId = {'V', 'P', 'R', 'M'};
inline constexpr jelt_clap_adapter::descriptor::FourCharCode kAaxStereoConfigurationId = {'V', 'P', 'R', 'S'};

// The editor's size in logical pixels: initial, then the limits.
inline constexpr std::uint32_t kEditorWidth = 1151;
inline constexpr std::uint32_t kEditorHeight = 658;
// The factory passes the limits on in the order minimum width, minimum height, maximum width,
// maximum height. The initial size has to lie within them: 1151 is between 750 and 2760, and 658
// is between 500 and 1260.
inline constexpr std::uint32_t kEditorMinWidth = 750;
inline constexpr std::uint32_t kEditorMinHeight = 500;
inline constexpr std::uint32_t kEditorMaxWidth = 2760;
inline constexpr std::uint32_t kEditorMaxHeight = 1260;

}  // namespace vantrel_pro_plugin::constants
