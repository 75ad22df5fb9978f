// The latency, tail and render extensions.
#include <atomic>

#include "foundation/log.hpp"
#include "jelt_clap_adapter/abi/extension_tables.hpp"
#include "jelt_clap_adapter/abi/ffi.hpp"
#include "jelt_clap_adapter/abi/instance_state.hpp"
#include "jelt_clap_adapter/abi/latency_warning.hpp"
#include "jelt_log/rt_log.hpp"

namespace jelt_clap_adapter::abi {

namespace {

using jelt_log::Level;
using plugin_interface::RenderMode;

constexpr std::string_view kLatencyTarget = "jelt_clap_adapter::abi::latency_extension";
constexpr std::string_view kTailTarget = "jelt_clap_adapter::abi::tail_extension";
constexpr std::string_view kRenderTarget = "jelt_clap_adapter::abi::render_extension";

// One warning per process about plug-ins without latency support.
std::atomic<bool> g_latency_warning_written{false};

// Zero stands both for a real latency of zero and for a missing instance or missing support. Only
// the log tells them apart.
std::uint32_t latency_get(const clap_plugin_t* plugin) noexcept {
  return guarded<std::uint32_t>(0, [&]() -> std::uint32_t {
    InstanceState* instance = InstanceState::from(plugin);
    if (instance == nullptr) {
      JLOG_WARN(kLatencyTarget, "latency.get: missing plugin instance");
      return 0;
    }
    const ExtensionCache* cache = instance->extensions();
    if (cache != nullptr && cache->latency) return cache->latency->get();
    // The exchange returns the old value, so of several threads arriving together exactly one sees
    // false and writes the warning. The others return zero silently until rearm_latency_warning
    // resets the flag.
    if (!g_latency_warning_written.exchange(true, std::memory_order_acq_rel)) {
      JLOG_WARN(kLatencyTarget, "latency.get: plugin has no latency support; returning zero latency");
    }
    return 0;
  });
}

// Hosts may ask for the tail from the audio thread, so messages go through JRT_LOG. Unlike the
// latency warning, the one about missing support is written on each call, subject to the log's own
// filtering.
std::uint32_t tail_get(const clap_plugin_t* plugin) noexcept {
  return guarded<std::uint32_t>(0, [&]() -> std::uint32_t {
    InstanceState* instance = InstanceState::from(plugin);
    if (instance == nullptr) {
      JRT_LOG(Level::Warn, kTailTarget, "tail.get: missing plugin instance");
      return 0;
    }
    const ExtensionCache* cache = instance->extensions();
    if (cache != nullptr && cache->tail) return cache->tail->get();
    JRT_LOG(Level::Warn, kTailTarget, "tail.get: plugin has no tail support");
    return 0;
  });
}

// False is the answer for anything missing as well, which tells the host that offline rendering is
// not ruled out.
bool render_has_hard_realtime_requirement(const clap_plugin_t* plugin) noexcept {
  return guarded(false, [&] {
    InstanceState* instance = InstanceState::from(plugin);
    if (instance == nullptr) {
      JRT_LOG(Level::Warn, kRenderTarget, "render.has_hard_realtime_requirement: missing plugin instance");
      return false;
    }
    const ExtensionCache* cache = instance->extensions();
    if (cache == nullptr || !cache->render) {
      JRT_LOG(Level::Warn, kRenderTarget, "render.has_hard_realtime_requirement: plugin has no render support");
      return false;
    }
    return cache->render->has_hard_realtime_requirement();
  });
}

// True only when the core has accepted the mode. An unknown mode, missing support or a refusal by
// the core gives false.
bool render_set(const clap_plugin_t* plugin, clap_plugin_render_mode mode) noexcept {
  return guarded(false, [&] {
    InstanceState* instance = InstanceState::from(plugin);
    if (instance == nullptr) {
      JRT_LOG(Level::Warn, kRenderTarget, "render.set: missing plugin instance mode={}", mode);
      return false;
    }
    const ExtensionCache* cache = instance->extensions();
    if (cache == nullptr || !cache->render) {
      JRT_LOG(Level::Warn, kRenderTarget, "render.set: plugin has no render support mode={}", mode);
      return false;
    }
    // The mode is a plain integer from the host. Without this test the choice below would turn any
    // value other than CLAP_RENDER_REALTIME into an offline request.
    if (mode != CLAP_RENDER_REALTIME && mode != CLAP_RENDER_OFFLINE) {
      JRT_LOG(Level::Warn, kRenderTarget, "render.set: unsupported render mode={}", mode);
      return false;
    }
    const RenderMode render_mode = mode == CLAP_RENDER_REALTIME ? RenderMode::Realtime : RenderMode::Offline;
    const plugin_interface::PluginStatus accepted = cache->render->set(render_mode);
    if (!accepted) {
      JRT_LOG(Level::Warn, kRenderTarget, "render.set: plugin rejected render mode {}: {}",
              render_mode == RenderMode::Realtime ? "Realtime" : "Offline", accepted.error().display());
      return false;
    }
    return true;
  });
}

}  // namespace

// Lets the next latency query without support warn again. It only resets the flag, so calling it
// repeatedly or before any warning changes nothing else.
void rearm_latency_warning() noexcept { g_latency_warning_written.store(false, std::memory_order_release); }

// The host gets pointers to these three tables, so they have static storage and hold no state of
// an instance. The callbacks find the instance through their plugin argument.
const clap_plugin_latency_t kLatencyExtension{.get = latency_get};
const clap_plugin_tail_t kTailExtension{.get = tail_get};
const clap_plugin_render_t kRenderExtension{
    .has_hard_realtime_requirement = render_has_hard_realtime_requirement,
    .set = render_set,
};

}  // namespace jelt_clap_adapter::abi
