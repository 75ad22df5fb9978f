/*
 * Carries out the support actions of the device: packing a support file, showing the folder that
 * holds it, opening the user guide and opening the product page. Each job prepares its target
 * first, hands it to the default handler second and stops at the first step that fails. The
 * helpers underneath report plain messages or error codes, which are turned into Internal device
 * errors here. No state is kept between calls.
 */
#include "vantrel_core_device/device/support_actions.hpp"

#include <fmt/format.h>

#include "foundation/launcher.hpp"
#include "orlenby_support_file/support_file.hpp"
#include "vantrel_parameters/core_device_error.hpp"

namespace vantrel_pro_core_device::vantrel_device::support_actions {
namespace fs = std::filesystem;

namespace {

jelt_core_device::CoreDeviceError internal(std::string message) {
  return device_error(ErrorKind::Internal, std::move(message));
}

}  // namespace

// The archive is created only once the target folder is known. A failure in either step returns
// the helper's own message and no path.
CoreDeviceResult<fs::path> build_support_file(const DiagnosticContext& context) {
  std::string context_json;
  context.serialize(context_json);
  auto folder = orlenby_support_file::support_file_folder(kProductDisplayName);
  if (!folder) return std::unexpected(internal(std::move(folder).error()));
  orlenby_support_file::SupportFileRequest request{
      .display_name = kProductDisplayName,
      .folder = std::move(*folder),
      .host_report_variable = kHostReportsVariable,
      .context_lines = {fmt::format("product={} version={}", kProductDisplayName, context.plugin_version),
                        "diagnostic_context=" + context_json},
  };
  auto archive = orlenby_support_file::create_support_file(request);
  if (!archive) return std::unexpected(internal(std::move(archive).error()));
  return std::move(*archive);
}

std::expected<void, std::string> open_support_file_folder(const fs::path& archive) {
  // The handler gets the folder, not the archive: "/tmp/a/x.zip" opens "/tmp/a". A bare "x.zip"
  // has no parent path, so it is passed on as it is instead of an empty path.
  const fs::path folder = archive.has_parent_path() ? archive.parent_path() : archive;
  return foundation::open_with_default_handler(folder.string());
}

CoreDeviceStatus generate_support_file_job(const DiagnosticContext& context) {
  auto archive = build_support_file(context);
  if (!archive) return std::unexpected(std::move(archive).error());
  // The archive already exists at this point and is not removed when the folder fails to open, so
  // the message carries its full path.
  if (auto opened = open_support_file_folder(*archive); !opened) {
    return std::unexpected(
        internal(fmt::format("Failed to open Vantrel support file folder: {}: {}", archive->string(), opened.error())));
  }
  return {};
}

CoreDeviceStatus open_help_document_job(const std::optional<std::string>& section,
                                        const orlenby_help_document::HelpDocumentBundle& document,
                                        std::string_view page) {
  // The optional string is turned into an optional view of the same characters, so section has to
  // outlive this call.
  auto path = orlenby_help_document::prepare_help_document(
      document, page, section ? std::optional<std::string_view>(*section) : std::nullopt);
  if (!path) {
    return std::unexpected(
        internal(fmt::format("Failed to extract {} user guide: {}", document.product_name, path.error().message())));
  }
  if (auto opened = foundation::open_with_default_handler(path->string()); !opened) {
    return std::unexpected(internal(
        fmt::format("Failed to open {} user guide: {}: {}", document.product_name, path->string(), opened.error())));
  }
  return {};
}

CoreDeviceStatus open_product_page_job() {
  if (auto opened = foundation::open_with_default_handler(kProductPageAddress); !opened) {
    return std::unexpected(
        internal(fmt::format("Failed to open Vantrel product page: {}: {}", kProductPageAddress, opened.error())));
  }
  return {};
}

}  // namespace vantrel_pro_core_device::vantrel_device::support_actions
