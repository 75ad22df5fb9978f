// The support actions' worker-pool jobs as the dispatcher starts them, and
// the checks it makes before the help document job. The jobs' work (support
// archive, help pages, product page) is not wired in yet: until it is, each
// job answers kind 11 "<action> is not available yet". Each spawn is the one
// place to wire its work in.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "drovik_worker_pool/worker_pool.hpp"
#include "vantrel_parameters/core_device_error.hpp"
#include "vantrel_core_device/device/vantrel_device.hpp"

namespace vantrel_pro_core_device::vantrel_device {

using jelt_core_device::CoreDeviceStatus;

drovik_worker_pool::JobHandle<CoreDeviceStatus> spawn_open_product_page_job();
drovik_worker_pool::JobHandle<CoreDeviceStatus> spawn_generate_support_file_job(DiagnosticContext context);
drovik_worker_pool::JobHandle<CoreDeviceStatus> spawn_open_help_document_job(std::optional<std::string> section,
                                                                            std::string page_name);

// The help page of a locale (compared in lower case): "ja", "de", "fr", "es"
// by their first two letters, "zh-hans", "zh-cn", "zh-sg" as prefixes give
// "zh-Hans.html"; everything else "en.html". Never fails.
std::string_view help_page_for_locale(std::string_view locale) noexcept;

// An absent section stays absent; a present one must be 1 to 64 ASCII
// letters, digits, "-" or "_", else kind 2 "Invalid help document section: <section>".
CoreDeviceResult<std::optional<std::string>> validate_help_section(const std::optional<std::string>& section);

}  // namespace vantrel_pro_core_device::vantrel_device
