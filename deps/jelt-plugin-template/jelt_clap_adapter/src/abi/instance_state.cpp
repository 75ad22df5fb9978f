/*
 * Keeps the record behind one plug-in instance and decides when it may be used, changed and freed.
 * Three independent guards protect it: the lifecycle guard, the processor busy flag, and a single
 * atomic word that counts GUI callbacks and holds their lock. A destroy takes over the lifecycle
 * guard and then waits on the GUI word without blocking: if callbacks are inside, the last one to
 * leave runs the teardown. The teardown takes the processor flag and the core mutex in turn, and
 * frees the record at its end.
 */
#include "jelt_clap_adapter/abi/instance_state.hpp"

#include <pthread.h>

#include <thread>
#include <utility>

#include "foundation/log.hpp"
#include "foundation/thread_id.hpp"
#include "jelt_clap_adapter/abi/entry_callbacks.hpp"
#include "jelt_clap_adapter/abi/ffi.hpp"
#include "jelt_log/rt_log.hpp"

namespace jelt_clap_adapter::abi {

namespace {

using jelt_log::Level;
using jelt_quor_gui::host_identity::PluginFormat;

constexpr std::uint32_t kGuiPending = 1u << 31;  // a destroy waits for the GUI callbacks to leave
constexpr std::uint32_t kGuiLocked = 1u << 30;   // the GUI callback lock
// The low 30 bits count the callbacks now inside, guarded ones and queries alike. kGuiLocked | 1
// therefore means one holder that has the lock.
constexpr std::uint32_t kGuiCount = kGuiLocked - 1;

std::uint64_t current_thread() noexcept { return foundation::current_thread_id().value; }

}  // namespace

// The thread's descriptor, which pthread_self reads from the thread pointer
// register. No thread-local of this library: the plug-in is loaded with
// dlopen, so one would live in dynamic TLS, whose block glibc allocates (and
// may mmap an arena for) on the first access from each thread, the first
// process call on a host's new audio thread among them. An initial-exec
// thread-local would avoid that only while the static TLS surplus left for
// dlopen lasts, and would make the library fail to load when it does not.
ThreadMarker current_thread_marker() noexcept { return static_cast<ThreadMarker>(pthread_self()); }

// ---- lifecycle guard ----

std::optional<LifecycleGuard> LifecycleGuard::try_acquire(InstanceState& instance) noexcept {
  // The guard records the id of its thread, which lets acquire_waiting tell a nested call from a
  // competing one.
  if (!instance.lifecycle().try_take_guard(current_thread())) return std::nullopt;
  return LifecycleGuard(instance);
}

// Waits while another thread holds the guard, but gives nullopt when the calling thread holds it
// already, since that wait could never end.
std::optional<LifecycleGuard> LifecycleGuard::acquire_waiting(InstanceState& instance) noexcept {
  const std::uint64_t self = current_thread();
  for (;;) {
    if (auto guard = try_acquire(instance)) return guard;
    if (instance.lifecycle().guard_held_by(self)) return std::nullopt;
    std::this_thread::yield();
  }
}

// Clearing instance_ first makes a second release do nothing. The guard is free before the host is
// called, so a restart from inside the request can take it again.
void LifecycleGuard::release() noexcept {
  if (instance_ == nullptr) return;
  InstanceState& instance = *std::exchange(instance_, nullptr);
  // A restart asked for under the guard reaches the host now; the host may
  // restart the instance from inside the request.
  if (instance.lifecycle().release_guard()) guarded_void([&] { instance.proxies_.lifecycle->request_restart(); });
}

// ---- processor busy flag ----

std::optional<ProcessorGuard> ProcessorGuard::try_acquire(InstanceState& instance) noexcept {
  // A failed try leaves a contention mark, which the holder picks up and logs when it releases the
  // flag.
  std::uint8_t expected = 0;
  if (!instance.processor_busy_.compare_exchange_strong(expected, 1, std::memory_order_acq_rel)) {
    instance.processor_contention_.store(1, std::memory_order_release);
    return std::nullopt;
  }
  return ProcessorGuard(instance);
}

// Spins until the flag is free and has no check for nesting: a thread that already holds the flag
// would wait for itself forever. The expected value is set again on each pass because a failed
// exchange overwrites it.
ProcessorGuard ProcessorGuard::acquire_waiting(InstanceState& instance, bool mark_contention) noexcept {
  for (;;) {
    std::uint8_t expected = 0;
    if (instance.processor_busy_.compare_exchange_weak(expected, 1, std::memory_order_acq_rel)) {
      return ProcessorGuard(instance);
    }
    if (mark_contention) instance.processor_contention_.store(1, std::memory_order_release);
    std::this_thread::yield();
  }
}

// The flag is cleared before anything is logged, so a waiting thread does not have to wait for the
// log call as well.
void ProcessorGuard::release() noexcept {
  if (instance_ == nullptr) return;
  InstanceState& instance = *std::exchange(instance_, nullptr);
  instance.processor_busy_.store(0, std::memory_order_release);
  if (instance.processor_contention_.exchange(0, std::memory_order_acq_rel) != 0) {
    JRT_LOG(Level::Debug, kLogTarget, "processor.busy clear pd={} fd={}", instance.process_depth(),
            instance.flush_depth());
  }
}

// ---- GUI callbacks ----

std::optional<GuiCallbackScope> GuiCallbackScope::enter_guarded(InstanceState& instance) noexcept {
  // Lock and count change in one exchange. With two queries inside the word goes from 2 to
  // kGuiLocked + 3. A failed exchange reloads the word, and the lock bit is tested again before
  // the next try.
  std::uint32_t state = instance.gui_state_.load(std::memory_order_acquire);
  do {
    if ((state & kGuiLocked) != 0) return std::nullopt;
  } while (!instance.gui_state_.compare_exchange_weak(state, (state | kGuiLocked) + 1, std::memory_order_acq_rel));
  return GuiCallbackScope(instance, true);
}

// Joins the count whether or not the lock is taken, so a query can run beside a guarded callback
// and still holds off a destroy.
GuiCallbackScope GuiCallbackScope::enter_query(InstanceState& instance) noexcept {
  instance.gui_state_.fetch_add(1, std::memory_order_acq_rel);
  return GuiCallbackScope(instance, false);
}

// After the exchange succeeds the record may already be freed, by finish_destroy here or by a
// destroy on another thread, so nothing may touch the instance from then on.
void GuiCallbackScope::leave() noexcept {
  if (instance_ == nullptr) return;
  InstanceState* instance = std::exchange(instance_, nullptr);
  std::uint32_t state = instance->gui_state_.load(std::memory_order_acquire);
  for (;;) {
    // Example: a guarded callback leaves alone with a destroy pending. Pending, lock and count 1
    // become pending and count 0, so finish is set and the word turns into kGuiLocked | 1. Had a
    // query still been inside, the count would be 1 and that query would finish the destroy.
    std::uint32_t next = state - 1;
    if (guarded_) next &= ~kGuiLocked;
    const bool finish = (next & kGuiCount) == 0 && (next & kGuiPending) != 0;
    // The last callback out finishes a destroy that waited for it, holding the lock.
    if (finish) next = kGuiLocked | 1;
    if (instance->gui_state_.compare_exchange_weak(state, next, std::memory_order_acq_rel)) {
      if (finish) InstanceState::finish_destroy(instance);
      return;
    }
  }
}

// ---- record ----

InstanceState::InstanceState(EntryState& entry, std::string plugin_id, const clap_host_t* host,
                             std::optional<std::string> host_name, HostIdentity identity,
                             const clap_plugin_descriptor_t* descriptor)
    : plugin_id_(std::move(plugin_id)),
      identity_(std::move(identity)),
      host_name_(std::move(host_name)),
      entry_(&entry),
      proxies_(host_proxy::HostProxies::create(host)) {
  plugin_.desc = descriptor;
  plugin_.plugin_data = nullptr;  // set by create_plugin once the record is complete
}

InstanceState::~InstanceState() = default;

// Null also comes back while plugin_data is unset, which is so until create_plugin stores the
// finished record. Callbacks treat both cases as a missing instance.
InstanceState* InstanceState::from(const clap_plugin_t* plugin) noexcept {
  return plugin == nullptr ? nullptr : static_cast<InstanceState*>(plugin->plugin_data);
}

// Publishes the cache once. A second call finds a non-null pointer, returns false and frees its
// own cache, so pointers that readers already took stay valid.
bool InstanceState::set_extensions(std::unique_ptr<ExtensionCache> cache) noexcept {
  const ExtensionCache* expected = nullptr;
  if (!cache_.compare_exchange_strong(expected, cache.get(), std::memory_order_acq_rel)) return false;
  cache_owner_ = std::move(cache);
  return true;
}

// The replaced processor is destroyed while the busy flag is still held, and has_active changes
// under the same hold, so a holder of the flag sees the processor and its mark agree.
void InstanceState::install_active_processor(std::unique_ptr<plugin_interface::ActiveProcessor> processor) noexcept {
  ProcessorGuard guard = ProcessorGuard::acquire_waiting(*this, false);
  std::unique_ptr<plugin_interface::ActiveProcessor> previous = std::exchange(active_, std::move(processor));
  set_has_active(true);
  previous.reset();
}

void InstanceState::install_inactive_processor(
    std::unique_ptr<plugin_interface::InactiveProcessor> processor) noexcept {
  ProcessorGuard guard = ProcessorGuard::acquire_waiting(*this, false);
  std::unique_ptr<plugin_interface::InactiveProcessor> previous = std::exchange(inactive_, std::move(processor));
  previous.reset();
}

// A marker counts only while its depth is nonzero, so a value left over from an earlier callback
// does not match.
bool InstanceState::inside_realtime_callback() const noexcept {
  const ThreadMarker self = current_thread_marker();
  return (process_depth() != 0 && process_marker_.load(std::memory_order_acquire) == self) ||
         (flush_depth() != 0 && flush_marker_.load(std::memory_order_acquire) == self);
}

// A recorded id of 0 means that no thread is claimed. If two threads claim at once, the loser's
// exchange loads the winner's id into recorded, and the comparison below then refuses it.
bool InstanceState::gui_thread_matches(std::string_view callback, bool claim) noexcept {
  const std::uint64_t self = current_thread();
  std::uint64_t recorded = gui_main_thread_.load(std::memory_order_acquire);
  if (recorded == 0) {
    if (!claim) return false;
    if (gui_main_thread_.compare_exchange_strong(recorded, self, std::memory_order_acq_rel)) return true;
  }
  if (recorded == self) return true;
  JLOG_ERROR(kLogTarget,
             "rejecting CLAP GUI main-thread callback from a different thread: callback={} "
             "expected=ThreadId({}) current=ThreadId({})",
             callback, recorded, self);
  return false;
}

bool InstanceState::check_gui_main_thread(std::string_view callback) noexcept {
  return gui_thread_matches(callback, false);
}

bool InstanceState::claim_gui_main_thread(std::string_view callback) noexcept {
  return gui_thread_matches(callback, true);
}

// ---- destroy ----

void request_destroy(InstanceState* instance, LifecycleGuard guard) noexcept {
  // The lifecycle guard stays taken until the record is freed.
  guard.instance_ = nullptr;
  // With callbacks inside, the pending bit hands the teardown to the last of them. With none, the
  // word becomes kGuiLocked | 1, which shuts out guarded callbacks while the teardown runs here. A
  // callback that enters between load and exchange makes the exchange fail, and the choice is made
  // afresh.
  std::uint32_t state = instance->gui_state_.load(std::memory_order_acquire);
  for (;;) {
    if ((state & kGuiCount) != 0) {
      if (instance->gui_state_.compare_exchange_weak(state, state | kGuiPending, std::memory_order_acq_rel)) {
        // The last callback may already have freed the instance by now, so this message uses none
        // of its data.
        JLOG_WARN(plugin_callbacks::kLogTarget,
                  "plugin.destroy: a GUI callback is still running; teardown continues when it returns");
        return;
      }
    } else if (instance->gui_state_.compare_exchange_weak(state, kGuiLocked | 1, std::memory_order_acq_rel)) {
      InstanceState::finish_destroy(instance);
      return;
    }
  }
}

// Tears down in dependency order: editor, processor, core, record. It is entered only by the
// thread whose exchange set the word to kGuiLocked | 1.
void InstanceState::finish_destroy(InstanceState* instance) noexcept {
  try {
    constexpr std::string_view kTarget = plugin_callbacks::kLogTarget;
    const ExtensionCache* cache = instance->extensions();

    // The editor first, on the GUI thread, while the GUI callback lock is held.
    if (cache != nullptr && cache->gui) {
      std::shared_ptr<plugin_interface::GuiExtension> gui = cache->gui;
      // Checks without claiming. After gui_destroy no thread is recorded, so an editor that is
      // already gone is not destroyed twice.
      if (instance->check_gui_main_thread("destroy")) {
        gui->lifecycle().destroy();
        instance->clear_gui_main_thread();
      }
    }

    // The processor is moved out under the busy flag and deactivated after the flag is free, so
    // the flag and core_mutex_ are not held together here.
    std::unique_ptr<plugin_interface::ActiveProcessor> active;
    {
      ProcessorGuard guard = ProcessorGuard::acquire_waiting(*instance, true);
      active = std::move(instance->active_);
      if (active) instance->set_has_active(false);
    }
    if (active) {
      std::lock_guard lock(instance->core_mutex_);
      if (instance->core_) {
        auto inactive = instance->core_->deactivate(std::move(active));
        if (!inactive) JLOG_WARN(kTarget, "plugin.destroy: plugin deactivate failed: {}", inactive.error());
      } else {
        JLOG_WARN(kTarget, "plugin.destroy: plugin core is not initialized");
        active.reset();
      }
    } else if (cache != nullptr) {
      // An instance with a cache waits for the flag. One without a cache tries it once, and if
      // that fails inactive_ lives on until the record is deleted.
      ProcessorGuard guard = ProcessorGuard::acquire_waiting(*instance, true);
      instance->inactive_.reset();
    } else if (auto guard = ProcessorGuard::try_acquire(*instance)) {
      instance->inactive_.reset();
    }

    {
      std::lock_guard lock(instance->core_mutex_);
      if (instance->core_) instance->core_->destroy();
    }

    // The entry and the format are read now because the delete below ends all access to the
    // instance.
    EntryState& entry = instance->entry();
    const bool attached_here = instance->host_identity().format == PluginFormat::unknown;
    // Does not go through LifecycleGuard::release, which could ask the host to restart an instance
    // that is about to be freed.
    instance->lifecycle().forget_guard();
    delete instance;
    if (attached_here) entry.hooks().on_main_thread_detached();
    entry.instance_released();
  } catch (...) {
    log_current_failure();
  }
}

// Gives null for an index outside the tables. The record keeps a pointer to the descriptor inside
// those tables, so they must outlive the instance.
std::unique_ptr<InstanceState> create_instance_state(EntryState& entry, std::size_t index, std::string plugin_id,
                                                     const clap_host_t* host, std::optional<std::string> host_name,
                                                     HostIdentity identity) {
  const EntryTables& tables = entry.tables();
  if (index >= tables.records.size()) return nullptr;
  return std::make_unique<InstanceState>(entry, std::move(plugin_id), host, std::move(host_name), std::move(identity),
                                         &tables.records[index]->clap_descriptor);
}

}  // namespace jelt_clap_adapter::abi
