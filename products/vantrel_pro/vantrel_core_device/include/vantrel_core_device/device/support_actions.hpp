// The work of the three support actions, each run once as a worker-pool job:
// write the support archive and show its folder, open the user guide (at a
// section), open the product page. Files, folders and addresses are opened
// with the user's default handler (foundation::open_with_default_handler).
//
// Threads: a worker-pool thread; each call blocks on file I/O and the launch.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "jelt_core_device/core_device.hpp"
#include "orlenby_help_document/help_document.hpp"
#include "orlenby_plugin_diagnostics/context.hpp"

namespace vantrel_pro_core_device::vantrel_device::support_actions {

inline constexpr std::string_view kProductDisplayName = "Vantrel Pro";
inline constexpr std::string_view kHostReportsVariable = "VANTREL_HOST_DIAGNOSTIC_REPORTS_DIR";
// The product's page on the maker's site (the plug-in's product URL).
inline constexpr std::string_view kProductPageAddress = "https://www.orlenby.com/products/vantrel-pro";

using jelt_core_device::CoreDeviceResult;
using jelt_core_device::CoreDeviceStatus;
using orlenby_plugin_diagnostics::DiagnosticContext;

// Writes the archive; its path.
CoreDeviceResult<std::filesystem::path> build_support_file(const DiagnosticContext& context);
// Opens the folder holding the archive (the path itself when it has no parent).
std::expected<void, std::string> open_support_file_folder(const std::filesystem::path& archive);

CoreDeviceStatus generate_support_file_job(const DiagnosticContext& context);
CoreDeviceStatus open_help_document_job(const std::optional<std::string>& section,
                                        const orlenby_help_document::HelpDocumentBundle& document,
                                        std::string_view page);
CoreDeviceStatus open_product_page_job();

}  // namespace vantrel_pro_core_device::vantrel_device::support_actions
