// The params extension: parameter flushes routed to the active or inactive processor.
#include "foundation/log.hpp"
#include "jelt_clap_adapter/abi/extension_tables.hpp"
#include "jelt_clap_adapter/abi/ffi.hpp"
#include "jelt_clap_adapter/abi/instance_state.hpp"
#include "jelt_clap_adapter/interface/events.hpp"
#include "jelt_log/rt_log.hpp"

namespace jelt_clap_adapter::abi {

namespace params_extension {
// Delivers a host's parameter flush to whichever processor the instance holds at that moment.
// params_flush looks for an active processor before it takes any guard, and goes through the
// lifecycle guard only when it sees none, so a flush during playback does not depend on lifecycle
// work. Either path then takes the processor guard, reads its slot under it and hands over the
// host's event lists. A flush that finds a guard taken is logged and dropped; nothing is queued
// for later.
inline constexpr std::string_view kLogTarget = "jelt_clap_adapter::abi::params_extension";
}

namespace {

using jelt_log::Level;
constexpr std::string_view kFlushTarget = params_extension::kLogTarget;

// Keeps the flush count right on each way out of params_flush; run_process logs that count when it
// finds the processor busy.
struct FlushDepthScope {
  InstanceState& instance;
  explicit FlushDepthScope(InstanceState& i) noexcept : instance(i) { instance.enter_flush(); }
  ~FlushDepthScope() { instance.leave_flush(); }
};

void report_failure(const plugin_interface::PluginStatus& status) noexcept {
  if (!status) JRT_LOG(Level::Warn, kFlushTarget, "params.flush: processor failed: {}", status.error().display());
}

void flush_active_processor(InstanceState& instance, const clap_input_events_t* in, const clap_output_events_t* out,
                            std::uint32_t process_depth) {
  auto busy = ProcessorGuard::try_acquire(instance);
  if (!busy) {
    JRT_LOG(Level::Debug, kFlushTarget, "params.flush active busy pd={} fd={}", process_depth, instance.flush_depth());
    JRT_LOG(Level::Warn, kFlushTarget, "params.flush: active processor is busy");
    return;
  }
  plugin_interface::ActiveProcessor* processor = instance.active_slot().get();
  // has_active was read before the processor guard was held, so a deactivate may have emptied the
  // slot in between.
  if (processor == nullptr) {
    JRT_LOG(Level::Warn, kFlushTarget, "params.flush: active processor state is inconsistent");
    return;
  }
  const auto input = plugin_interface::InputEvents::from_raw(in, &instance.sysex_store());
  plugin_interface::OutputEvents output(out);
  report_failure(processor->flush_params(input, output));
}

void flush_inactive_processor(InstanceState& instance, const clap_input_events_t* in, const clap_output_events_t* out) {
  auto busy = ProcessorGuard::try_acquire(instance);
  if (!busy) {
    JRT_LOG(Level::Warn, kFlushTarget, "params.flush: inactive processor is busy");
    return;
  }
  plugin_interface::InactiveProcessor* processor = instance.inactive_slot().get();
  if (processor == nullptr) {
    JRT_LOG(Level::Warn, kFlushTarget, "params.flush: no active or inactive processor is available");
    return;
  }
  const auto input = plugin_interface::InputEvents::from_raw(in, &instance.sysex_store());
  plugin_interface::OutputEvents output(out);
  report_failure(processor->flush_params(input, output));
}

}  // namespace

void params_flush(const clap_plugin_t* plugin, const clap_input_events_t* in,
                  const clap_output_events_t* out) noexcept {
  InstanceState* instance = InstanceState::from(plugin);
  if (instance == nullptr) return;
  FlushDepthScope depth(*instance);
  const std::uint32_t process_depth = instance->process_depth();
  if (process_depth != 0)
    JRT_LOG(Level::Debug, params_extension::kLogTarget, "params.flush enter pd={}", process_depth);
  guarded_void([&] {
    if (instance->has_active()) {
      flush_active_processor(*instance, in, out, process_depth);
      return;
    }
    auto guard = LifecycleGuard::try_acquire(*instance);
    if (!guard) {
      JRT_LOG(Level::Warn, params_extension::kLogTarget, "params.flush: lifecycle is busy");
      return;
    }
    // Asked again under the guard: an activate may have finished between the first look and the
    // guard. The guard is released before the active path, which needs only the processor guard.
    if (instance->has_active()) {
      guard->release();
      flush_active_processor(*instance, in, out, process_depth);
      return;
    }
    // The lifecycle guard stays held through this call, which keeps activate from taking the
    // inactive processor away meanwhile.
    flush_inactive_processor(*instance, in, out);
  });
}

}  // namespace jelt_clap_adapter::abi
