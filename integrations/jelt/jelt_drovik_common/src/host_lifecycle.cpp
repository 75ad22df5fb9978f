/*
 * Decides whether the host is LUNA and, for VST3 only, puts a guard in front of its lifecycle. The
 * guard swallows restart and latency requests and passes process and callback requests on.
 */
#include "jelt_drovik_common/host_lifecycle.hpp"

#include "foundation/log.hpp"

namespace jelt_drovik_common::host_lifecycle {

namespace hi = jelt_quor_gui::host_identity;

void LunaRestartGuard::suppress() {
  // The exchange is atomic, so even with several threads calling, only the first sees false and
  // logs.
  if (!suppressed_.exchange(true)) {
    JLOG_INFO(kLogTarget,
              "Suppressed a LUNA VST3 restart request to avoid a host assertion; latency, port layout, and settings "
              "requiring host reactivation remain pending until reactivation");
  }
}

void LunaRestartGuard::request_restart() { suppress(); }
bool LunaRestartGuard::request_latency_change(std::uint32_t) {
  suppress();
  // The inner lifecycle is never asked, so the caller gets a refusal.
  return false;
}
void LunaRestartGuard::request_process() { inner_->request_process(); }
void LunaRestartGuard::request_callback() { inner_->request_callback(); }

bool is_luna_host(const hi::HostIdentity& identity) noexcept {
  if (identity.os == "macos") return identity.host.kind == hi::HostKind::luna;
  if (identity.os == "windows") {
    const std::string_view name = identity.host.process_name;
    constexpr std::string_view kLuna = "luna.exe";
    // Equal lengths keep kLuna[i] in range and rule out longer names such as "luna.exe.bak".
    if (name.size() != kLuna.size()) return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
      char c = name[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != kLuna[i]) return false;
    }
    return true;
  }
  return false;
}

std::shared_ptr<HostLifecycle> wrap_host_lifecycle_for_luna(const hi::HostIdentity& identity,
                                                            std::shared_ptr<HostLifecycle> lifecycle) {
  if (is_luna_host(identity) && identity.format == hi::PluginFormat::vst3) {
    return std::make_shared<LunaRestartGuard>(std::move(lifecycle));
  }
  return lifecycle;
}

}  // namespace jelt_drovik_common::host_lifecycle
