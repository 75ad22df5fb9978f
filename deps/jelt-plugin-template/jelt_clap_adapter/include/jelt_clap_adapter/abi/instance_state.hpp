// One record per plug-in instance, behind the host's clap_plugin pointer.
//
// Three guards serialise the callbacks, always taken in this order:
//   1. the lifecycle guard (init, activate, deactivate, destroy, inactive
//      parameter flushes, state loads),
//   2. the core lock (every PluginCore call after init),
//   3. the processor busy flag (every use of a processor slot).
// The audio thread only ever tries the busy flag and reports "busy" when it
// is taken; main-thread paths wait, yielding the thread. GUI callbacks hold a
// separate GUI callback lock (tried only) and run on one recorded thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "clap_abi/clap.hpp"
#include "jelt_clap_adapter/host_proxy/host_proxies.hpp"
#include "jelt_clap_adapter/interface/plugin_core.hpp"
#include "jelt_clap_adapter/interface/sysex_store.hpp"
#include "jelt_quor_gui/host_identity/host_identity.hpp"

namespace jelt_clap_adapter::abi {

class EntryState;

namespace plugin_callbacks {
inline constexpr std::string_view kLogTarget = "jelt_clap_adapter::abi::plugin_callbacks";
}
inline constexpr std::string_view kLogTarget = "jelt_clap_adapter::abi";

using HostIdentity = jelt_quor_gui::host_identity::HostIdentity;

// The calling thread's identity: cheap to read, no allocation and no system
// call on any thread's first call, equal only for the same live thread. 0
// means no thread.
using ThreadMarker = std::uintptr_t;
ThreadMarker current_thread_marker() noexcept;

// The core's extensions, asked once by plugin.init. A null handle means the
// core does not offer that extension (params is never null).
struct ExtensionCache {
  std::shared_ptr<plugin_interface::ParamsExtension> params;
  std::shared_ptr<plugin_interface::AudioPortsExtension> audio_ports;
  std::shared_ptr<plugin_interface::ConfigurableAudioPortsExtension> configurable_audio_ports;
  std::shared_ptr<plugin_interface::NotePortsExtension> note_ports;
  std::shared_ptr<plugin_interface::StateExtension> state;
  std::shared_ptr<plugin_interface::GuiExtension> gui;
  std::shared_ptr<plugin_interface::RenderExtension> render;
  std::shared_ptr<plugin_interface::TailExtension> tail;
  std::shared_ptr<plugin_interface::LatencyExtension> latency;
};

class InstanceState;

// Holder of the lifecycle guard; releases it when destroyed.
class LifecycleGuard {
 public:
  // Nothing when another callback holds the guard.
  static std::optional<LifecycleGuard> try_acquire(InstanceState& instance) noexcept;
  // Waits (yielding) for the guard; nothing when the calling thread already
  // holds it (a re-entrant call that would otherwise wait for ever).
  static std::optional<LifecycleGuard> acquire_waiting(InstanceState& instance) noexcept;

  LifecycleGuard(LifecycleGuard&& other) noexcept : instance_(std::exchange(other.instance_, nullptr)) {}
  LifecycleGuard& operator=(LifecycleGuard&&) = delete;
  ~LifecycleGuard() { release(); }
  void release() noexcept;

 private:
  friend void request_destroy(InstanceState*, LifecycleGuard) noexcept;
  explicit LifecycleGuard(InstanceState& instance) noexcept : instance_(&instance) {}
  InstanceState* instance_;
};

// Holder of the processor busy flag.
class ProcessorGuard {
 public:
  // Nothing (and processor contention set) when the flag is taken.
  static std::optional<ProcessorGuard> try_acquire(InstanceState& instance) noexcept;
  // Waits, yielding; `mark_contention` sets contention on every failed attempt.
  static ProcessorGuard acquire_waiting(InstanceState& instance, bool mark_contention) noexcept;

  ProcessorGuard(ProcessorGuard&& other) noexcept : instance_(std::exchange(other.instance_, nullptr)) {}
  ProcessorGuard& operator=(ProcessorGuard&&) = delete;
  ~ProcessorGuard() { release(); }
  // Clears the flag; when someone met it taken meanwhile, logs "processor.busy clear".
  void release() noexcept;

 private:
  explicit ProcessorGuard(InstanceState& instance) noexcept : instance_(&instance) {}
  InstanceState* instance_;
};

// Presence of one GUI callback. Guarded callbacks (those that change the
// editor) hold the GUI callback lock; queries only keep the instance alive.
// A plugin.destroy that arrives while any GUI callback runs is finished by
// the last one to leave, so the instance is never freed under a callback.
class GuiCallbackScope {
 public:
  // Nothing when a guarded scope is already active (re-entrant or concurrent).
  static std::optional<GuiCallbackScope> enter_guarded(InstanceState& instance) noexcept;
  static GuiCallbackScope enter_query(InstanceState& instance) noexcept;

  GuiCallbackScope(GuiCallbackScope&& other) noexcept
      : instance_(std::exchange(other.instance_, nullptr)), guarded_(other.guarded_) {}
  GuiCallbackScope& operator=(GuiCallbackScope&&) = delete;
  ~GuiCallbackScope() { leave(); }
  void leave() noexcept;

 private:
  GuiCallbackScope(InstanceState& instance, bool guarded) noexcept : instance_(&instance), guarded_(guarded) {}
  InstanceState* instance_;
  bool guarded_;
};

class InstanceState {
 public:
  InstanceState(EntryState& entry, std::string plugin_id, const clap_host_t* host, std::optional<std::string> host_name,
                HostIdentity identity, const clap_plugin_descriptor_t* descriptor);
  InstanceState(const InstanceState&) = delete;
  InstanceState& operator=(const InstanceState&) = delete;
  ~InstanceState();

  // The record behind a host's plug-in pointer, or null.
  static InstanceState* from(const clap_plugin_t* plugin) noexcept;
  const clap_plugin_t* clap() const noexcept { return &plugin_; }

  // ---- identity ----
  const std::string& plugin_id() const noexcept { return plugin_id_; }
  const HostIdentity& host_identity() const noexcept { return identity_; }
  const std::optional<std::string>& host_name() const noexcept { return host_name_; }
  EntryState& entry() const noexcept { return *entry_; }
  host_proxy::HostProxies& proxies() noexcept { return proxies_; }

  // ---- core and extension cache ----
  std::mutex& core_mutex() noexcept { return core_mutex_; }
  std::unique_ptr<plugin_interface::PluginCore>& core() noexcept { return core_; }  // under core_mutex()
  // Null until plugin.init set it; never changes afterwards.
  const ExtensionCache* extensions() const noexcept { return cache_.load(std::memory_order_acquire); }
  // False (and nothing stored) when the cache was already set.
  bool set_extensions(std::unique_ptr<ExtensionCache> cache) noexcept;

  // ---- processors (under the processor busy flag) ----
  std::unique_ptr<plugin_interface::InactiveProcessor>& inactive_slot() noexcept { return inactive_; }
  std::unique_ptr<plugin_interface::ActiveProcessor>& active_slot() noexcept { return active_; }
  bool has_active() const noexcept { return has_active_.load(std::memory_order_acquire); }
  void set_has_active(bool value) noexcept { has_active_.store(value, std::memory_order_release); }
  void install_active_processor(std::unique_ptr<plugin_interface::ActiveProcessor> processor) noexcept;
  void install_inactive_processor(std::unique_ptr<plugin_interface::InactiveProcessor> processor) noexcept;
  std::uint32_t max_frames() const noexcept { return max_frames_.load(std::memory_order_relaxed); }
  void set_max_frames(std::uint32_t frames) noexcept { max_frames_.store(frames, std::memory_order_relaxed); }
  // Main thread, under the lifecycle guard: whether an activation of this
  // instance has succeeded before (only a later one announces its latency).
  bool activated_before() const noexcept { return activated_before_; }
  void mark_activated() noexcept { activated_before_ = true; }
  // A state load asks the host to re-read the parameter values once its own
  // load call has returned, from on_main_thread: a host that marks its
  // project modified when values change under its load would otherwise mark
  // every project it opens. Any thread.
  void set_rescan_pending() noexcept { rescan_pending_.store(true, std::memory_order_release); }
  bool take_rescan_pending() noexcept { return rescan_pending_.exchange(false, std::memory_order_acq_rel); }
  // Whether some callback holds the lifecycle guard; read only, never taken.
  bool lifecycle_busy() const noexcept { return proxies_.binding->lifecycle().guard_taken(); }
  // Who holds the lifecycle guard, and what a restart request asked for
  // inside a lifecycle callback becomes: kept in the binding the proxies share.
  host_proxy::LifecycleSequence& lifecycle() noexcept { return proxies_.binding->lifecycle(); }
  // SysEx payload storage for the processor's input events.
  plugin_interface::SysexStore& sysex_store() noexcept { return sysex_; }

  // ---- realtime markers ----
  // Depth counters with per-thread markers for process and params.flush.
  void enter_process() noexcept { enter(process_depth_, process_marker_); }
  void leave_process() noexcept { leave(process_depth_, process_marker_); }
  void enter_flush() noexcept { enter(flush_depth_, flush_marker_); }
  void leave_flush() noexcept { leave(flush_depth_, flush_marker_); }
  std::uint32_t process_depth() const noexcept { return process_depth_.load(std::memory_order_acquire); }
  std::uint32_t flush_depth() const noexcept { return flush_depth_.load(std::memory_order_acquire); }
  // True when the calling thread is inside this instance's process or params.flush.
  bool inside_realtime_callback() const noexcept;

  // ---- GUI thread record ----
  // Whether the calling thread is the recorded GUI thread (false, silently,
  // when none is recorded; false with an error log for another thread).
  bool check_gui_main_thread(std::string_view callback) noexcept;
  // As check_gui_main_thread, but records the calling thread when none is.
  bool claim_gui_main_thread(std::string_view callback) noexcept;
  void clear_gui_main_thread() noexcept { gui_main_thread_.store(0, std::memory_order_release); }

  // ---- destroy ----
  // Runs plugin.destroy from its GUI step on: tears the editor down, returns
  // the processors, destroys the core, frees the record and tells the entry.
  // The caller holds the lifecycle guard and the GUI callback lock.
  static void finish_destroy(InstanceState* instance) noexcept;

 private:
  friend class LifecycleGuard;
  friend class ProcessorGuard;
  friend class GuiCallbackScope;
  friend void request_destroy(InstanceState*, LifecycleGuard) noexcept;

  static void enter(std::atomic<std::uint32_t>& depth, std::atomic<ThreadMarker>& marker) noexcept {
    if (depth.fetch_add(1, std::memory_order_acq_rel) == 0) {
      marker.store(current_thread_marker(), std::memory_order_release);
    }
  }
  static void leave(std::atomic<std::uint32_t>& depth, std::atomic<ThreadMarker>& marker) noexcept {
    if (depth.load(std::memory_order_acquire) == 1) marker.store(0, std::memory_order_release);
    depth.fetch_sub(1, std::memory_order_acq_rel);
  }
  bool gui_thread_matches(std::string_view callback, bool claim) noexcept;

  std::string plugin_id_;
  HostIdentity identity_;
  std::optional<std::string> host_name_;
  EntryState* entry_;
  host_proxy::HostProxies proxies_;
  clap_plugin_t plugin_{};

  std::mutex core_mutex_;
  std::unique_ptr<plugin_interface::PluginCore> core_;
  std::atomic<const ExtensionCache*> cache_{nullptr};
  std::unique_ptr<ExtensionCache> cache_owner_;

  std::atomic<std::uint64_t> gui_main_thread_{0};
  std::unique_ptr<plugin_interface::InactiveProcessor> inactive_;
  std::unique_ptr<plugin_interface::ActiveProcessor> active_;
  std::atomic<ThreadMarker> process_marker_{0};
  std::atomic<std::uint32_t> process_depth_{0};
  std::atomic<ThreadMarker> flush_marker_{0};
  std::atomic<std::uint32_t> flush_depth_{0};
  std::atomic<std::uint32_t> max_frames_{0};
  bool activated_before_ = false;
  std::atomic<bool> rescan_pending_{false};
  // GUI callbacks in flight (low bits), the GUI callback lock and a pending destroy.
  std::atomic<std::uint32_t> gui_state_{0};
  std::atomic<std::uint8_t> processor_busy_{0};
  std::atomic<bool> has_active_{false};
  std::atomic<std::uint8_t> processor_contention_{0};
  plugin_interface::SysexStore sysex_;
};

// plugin.destroy after its guard: finishes the teardown now, or, while a GUI
// callback runs, when the last one leaves. Keeps the lifecycle guard taken.
void request_destroy(InstanceState* instance, LifecycleGuard guard) noexcept;

// Builds the record for the descriptor at `index`; null when the entry has no such descriptor.
std::unique_ptr<InstanceState> create_instance_state(EntryState& entry, std::size_t index, std::string plugin_id,
                                                     const clap_host_t* host, std::optional<std::string> host_name,
                                                     HostIdentity identity);

// The plug-in factory's create_plugin, as the entry's factory table calls it.
const clap_plugin_t* create_plugin(const clap_plugin_factory_t* factory, const clap_host_t* host,
                                   const char* plugin_id) noexcept;

}  // namespace jelt_clap_adapter::abi
