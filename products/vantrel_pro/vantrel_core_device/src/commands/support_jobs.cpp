/*
 * Wraps the support actions in worker pool jobs, each handing back a handle to the action's
 * status. They use plain `spawn` and take no job sequence, unlike the settings file work.
 */
#include "vantrel_core_device/commands/support_jobs.hpp"

#include <utility>

#include "orlenby_help_document/help_document.hpp"
#include "vantrel_core_device/device/support_actions.hpp"

namespace vantrel_pro_core_device::vantrel_device {

drovik_worker_pool::JobHandle<CoreDeviceStatus> spawn_open_product_page_job() {
  return drovik_worker_pool::spawn([] { return support_actions::open_product_page_job(); });
}

drovik_worker_pool::JobHandle<CoreDeviceStatus> spawn_generate_support_file_job(DiagnosticContext context) {
  // The job owns its context, so the caller's copy need not outlive the call.
  return drovik_worker_pool::spawn(
      [context = std::move(context)] { return support_actions::generate_support_file_job(context); });
}

drovik_worker_pool::JobHandle<CoreDeviceStatus> spawn_open_help_document_job(std::optional<std::string> section,
                                                                             std::string page_name) {
  return drovik_worker_pool::spawn([section = std::move(section), page_name = std::move(page_name)] {
    // The help document is fetched inside the job, on the worker, and an absent section is passed
    // on as it is.
    return support_actions::open_help_document_job(section, orlenby_help_document::vantrel_help_document(), page_name);
  });
}

}  // namespace vantrel_pro_core_device::vantrel_device
