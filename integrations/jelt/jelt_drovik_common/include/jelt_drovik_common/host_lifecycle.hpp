// Restart and latency-change requests that one host cannot take while it
// drives the plug-in through the VST3 wrapper are held back there.
#pragma once

#include <atomic>
#include <memory>
#include <string_view>

#include "jelt_clap_adapter/host_proxy/host_proxies.hpp"
#include "jelt_quor_gui/host_identity/host_identity.hpp"

namespace jelt_drovik_common::host_lifecycle {

inline constexpr std::string_view kLogTarget = "jelt_drovik_common::host_lifecycle";

using jelt_clap_adapter::host_proxy::HostLifecycle;

// Drops restart and latency-change requests (logging the first once);
// forwards process and callback requests.
class LunaRestartGuard final : public HostLifecycle {
 public:
  explicit LunaRestartGuard(std::shared_ptr<HostLifecycle> inner) : inner_(std::move(inner)) {}
  void request_restart() override;
  bool request_latency_change(std::uint32_t latency) override;
  void request_process() override;
  void request_callback() override;

 private:
  void suppress();
  std::shared_ptr<HostLifecycle> inner_;
  std::atomic<bool> suppressed_{false};
};

// On macOS by host kind; on Windows by the process file name "luna.exe" (ASCII case ignored).
bool is_luna_host(const jelt_quor_gui::host_identity::HostIdentity& identity) noexcept;

// The lifecycle wrapped in a LunaRestartGuard when LUNA drives the plug-in as
// VST3; otherwise the lifecycle itself.
std::shared_ptr<HostLifecycle> wrap_host_lifecycle_for_luna(const jelt_quor_gui::host_identity::HostIdentity& identity,
                                                            std::shared_ptr<HostLifecycle> lifecycle);

}  // namespace jelt_drovik_common::host_lifecycle
