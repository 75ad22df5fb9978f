// The support actions' worker-pool jobs as the dispatcher starts them. The
// work itself (support archive, help pages, product page) is in
// device/support_actions; the locale-to-page rule and the section check of
// the help document job are the help document module's.
#pragma once

#include <optional>
#include <string>

#include "drovik_worker_pool/worker_pool.hpp"
#include "vantrel_core_device/device/vantrel_device.hpp"
#include "vantrel_parameters/core_device_error.hpp"

namespace vantrel_pro_core_device::vantrel_device {

using jelt_core_device::CoreDeviceStatus;

drovik_worker_pool::JobHandle<CoreDeviceStatus> spawn_open_product_page_job();
drovik_worker_pool::JobHandle<CoreDeviceStatus> spawn_generate_support_file_job(DiagnosticContext context);
drovik_worker_pool::JobHandle<CoreDeviceStatus> spawn_open_help_document_job(std::optional<std::string> section,
                                                                             std::string page_name);

}  // namespace vantrel_pro_core_device::vantrel_device
